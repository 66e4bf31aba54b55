// The reset of every part of the stand-in host, and their faults in one list.
#include "standin/core/reset.h"

#include "standin/core/calllog.h"
#include "standin/core/dialog_services.h"
#include "standin/core/drawing.h"
#include "standin/core/platform.h"
#include "standin/core/registry.h"
#include "standin/core/session.h"

namespace standin {

void ResetHost()
{
    ResetLog();
    ResetDrawing();
    ResetSession();
    ResetRegistry();
    ResetDialogs();
}

// Each text is copied under its list's name, so the result stays valid after a later ResetHost.
// The order of the add calls is the order callers see, and an empty list adds nothing.
std::vector<HostFault> HostFaults()
{
    std::vector<HostFault> faults;
    auto add = [&](const char *list, const std::vector<std::string> &texts) {
        for (const auto &text : texts)
            faults.push_back({list, text});
    };
    add("session", SessionErrors());
    add("drawing", Errors());
    add("guard", GuardFaults());
    add("dialog", DialogErrors());
    return faults;
}

// The list "dialog" with the text "x" gives "dialog: x".
std::string FaultText(const HostFault &fault) { return fault.list + ": " + fault.text; }

}  // namespace standin
