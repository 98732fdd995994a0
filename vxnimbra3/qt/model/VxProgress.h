// Who shows a long computation's progress: the engine adapter reports to it
// from inside the engine's callbacks. The main window is the one receiver in
// the program (its progress bar and its modal recovery dialog); the model
// knows it only through this interface, so nothing below the window depends
// on the window.
#pragma once

class VxProgressReceiver {
  public:
    // The progress bar: done of total; done == total closes it.
    virtual void doProgressProc(long done, long total) = 0;
    // The modal progress dialog with its Cancel button; false once the user
    // has cancelled. closeAtEnd closes the dialog when done reaches total.
    virtual bool doProgressDlgProc(long done, long total, bool closeAtEnd) = 0;

  protected:
    ~VxProgressReceiver() = default;
};
