// Alerts: the "Cannot Proceed" refusal and the about box. Modal: show()
// returns once the user has dismissed the alert.
#pragma once

#include <initializer_list>

class VxAlert {
  public:
    virtual ~VxAlert() = default;
    // A warning-style alert with the message text, the informative text and
    // the buttons in order (at least one). Returns the index of the button
    // chosen.
    virtual int show(const char* message, const char* informative,
                     std::initializer_list<const char*> buttons) = 0;
};

// Through the host's alert callback (VxHostUI.h) when the host offers one,
// else one line on standard error, the first button counting as chosen.
VxAlert& vxHostAlert();
