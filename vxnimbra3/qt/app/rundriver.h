// The run driver's pieces shared by vxEditorMain and its two modes. Both
// modes return the exit code: 0 done, -1 cancelled or failed.
#pragma once

class MyMainWindow;
class VXApp;

// Shows the window, runs the event loop until OK or Cancel closed it, and
// rethrows a failure the application object caught inside it.
void vxShowAndRun(VXApp& app, MyMainWindow& window);
// A trace line: label and the current date and time.
void vxTraceNow(const char* label);

int vxRunFileMode(VXApp& app, const char* path);
int vxRunPartnerMode(VXApp& app);
