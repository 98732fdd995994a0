/*
 * Shows an alert through the host's UI suite, acquired for that one alert, and writes it to stderr
 * as a single line when the host offers no such suite.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "PluginGlobals.h"
#include "VxAlert.h"
#include "VxHostUI.h"
#include "VxHostUISuite.h"

namespace {

// One line: line breaks inside the texts become spaces.
std::string oneLine(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

class HostAlert final : public VxAlert {
  public:
    int show(const char* message, const char* informative,
             std::initializer_list<const char*> buttons) override {
        std::vector<const char*> list(buttons);
        HostUISuite ui;
        if (ui.procs() && ui.procs()->alert) {
            const int32_t chosen = ui.procs()->alert(vxAlertWarning, message, informative,
                                                     list.data(), int32_t(list.size()));
            // An answer outside the list counts as the first button: with two buttons, -1 and 2
            // both give 0.
            return chosen >= 0 && chosen < int32_t(list.size()) ? int(chosen) : 0;
        }
        std::fprintf(stderr, "Orvex Nimbra: %s: %s\n", oneLine(message).c_str(),
                     oneLine(informative).c_str());
        std::fflush(stderr);
        // Nobody can answer here, so the first button is reported.
        return 0;
    }
};

}  // namespace

VxAlert& vxHostAlert() {
    static HostAlert alert;
    return alert;
}
