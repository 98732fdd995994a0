// The application object and the editor's run driver.
//
// vxEditorMain runs one editing run after the application object exists:
// identity, translator, trace, engine, then file mode (a TIFF path in
// argv[1]) or partner mode (no argument), and turns the outcome into the exit
// code: 0 done, -1 cancelled or failed, -2 engine missing or incomplete.
#pragma once

#include <QApplication>
#include <QImage>
#include <chrono>
#include <string>

class MyMainWindow;

class VXApp : public QApplication {
    Q_OBJECT
  public:
    VXApp(int& argc, char** argv);
    void setMainWindow(MyMainWindow* window) { m_mainWindow = window; }
    MyMainWindow* mainWindow() const { return m_mainWindow; }

    // Sends Space to the main window before any focused widget sees it
    // (while the main window is the active window), and
    // is the event loop's boundary for failures raised inside slots: a text
    // failure (const char*) or any other exception is stored, the event loops
    // are told to end, and takePendingFailure() gives it to the driver.
    bool notify(QObject* receiver, QEvent* event) override;

    // Rethrows a failure caught at the event loop's boundary, if any: a text
    // failure as const char*, exhausted memory as std::bad_alloc, anything
    // else as an int.
    void rethrowPendingFailure();

  private:
    MyMainWindow* m_mainWindow = nullptr;
    enum class Failure { None, Text, Memory, Other };
    Failure m_failure = Failure::None;
    std::string m_failureText;
};

// The whole run after VXApp was constructed (what main does).
int vxEditorMain(VXApp& app, int argc, char** argv);

// Writes byte x of row y of mask into the alpha byte (byte 4x + 3) of pixel
// x of row y of image, over the mask's width and height. Returns 0.
long copyAlphaToQImage32(QImage* mask, QImage* image);

// The engine library's name; tests point it at a broken or missing engine.
void vxSetEngineLibraryName(const QString& name);

// How long partner mode waits for a segment's lock while a running process
// holds it before it gives up with status 2 (10 s unless set; tests shorten
// it). A lock whose holder has ended is taken over at once.
void vxSetPartnerLockWait(std::chrono::milliseconds wait);
