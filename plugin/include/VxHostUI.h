/* A suite of the plug-in's own that a host may offer through its basic suite,
 * so that the plug-in's alerts and its wait window appear in the host's user
 * interface. Every member may be null; a host without the suite, or without a
 * member, gets the plug-in's fallback: an alert becomes one line on standard
 * error (its first button counts as chosen), the wait has no window.
 *
 * All members are called on the host's main thread, inside a call of
 * PluginMain. Texts are UTF-8 and valid only during the call.
 */
#ifndef VX_HOST_UI_H
#define VX_HOST_UI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define kVxHostUISuite "vx.nimbra.hostUI"
enum { kVxHostUISuiteVersion = 1 };

/* Alert styles. */
enum { vxAlertWarning = 1 };

typedef struct VxHostUIProcs {
    /* Shows a modal alert and returns once it is dismissed: the index of the
     * button chosen (0 .. buttonCount - 1); any other value counts as 0. */
    int32_t (*alert)(int32_t style, const char* message, const char* informative,
                     const char* const* buttons, int32_t buttonCount);
    /* The modal wait while the editor runs: opened once, idled about every
     * 0.1 s (the host may process its own events there), closed once. */
    void (*openWaitWindow)(void);
    void (*idleWaitWindow)(void);
    void (*closeWaitWindow)(void);
} VxHostUIProcs;

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_UI_H */
