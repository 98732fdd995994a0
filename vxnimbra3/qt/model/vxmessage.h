// Recoverable problems are shown in a modal message box without parent: one
// OK button, the application icon, rich text (an h3 heading and a paragraph).
#pragma once

#include <QString>

void vxShowMessage(const QString& richText);

// A fatal failure of the editing run: a NUL-terminated text. Thrown as
// const char*; the application object catches it at the event loop's
// boundary and hands it to main, which ends the run with it.
[[noreturn]] void vxRaiseTextFailure(const char* text);
