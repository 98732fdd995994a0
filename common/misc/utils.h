// The file trace: one line per call appended to a fixed file, written only
// while the environment variable VXTRACE exists (whatever its value). Every
// call opens, writes and closes the file, so lines survive a crash, and lines
// of several processes interleave in the order they were written.
//
// Line format: label, " - ", value, line feed; the value as %p, %e, %s or %d.
// Tracing never fails towards its caller: when the file cannot be written the
// call does nothing.
#pragma once

// The trace file. Opened without following a symbolic link, created readable
// and writable by its owner only, and left alone when it belongs to another
// user, is not a regular file, or has another name too (a hard link).
inline constexpr const char* kVxTraceFile = "/tmp/vxtrace.txt";

void VXTRACE(const char* label, void* value);
void VXTRACE(const char* label, double value);
void VXTRACE(const char* label, const char* value);
void VXTRACE(const char* label, int value);

// Sends the trace to another file (nullptr: back to kVxTraceFile). For tests,
// which must not depend on who owns the shared file in /tmp.
void vxTraceRedirect(const char* path);
