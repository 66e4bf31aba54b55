// The stand-in host's dialogs natively (see standin/core/dialog_services.h),
// with the user's part played by a script.
//
// _XPDlog builds the dialog from the template of the name given to DefDlg,
// found among the compiled resources of the module it is handed (the
// add-on's handle, AddonModule(), leads to those of the build), and
// refuses to run (result -1) when the template is missing or a binding
// names a control the template lacks or one of another kind. When the
// dialog opens it records what every bound control shows; then the
// scripted user acts and closes it. Each act writes the changed control's
// bound variables at once, for OK and Cancel alike; OK (1) then writes
// every bound control back into its variable.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "standin/core/dialog_services.h"
#include "standin/core/platform.h"

namespace standin {

// What the user does in one dialog, in this order: types texts into edit
// boxes, clicks a radio button, clicks check boxes, then closes it.
struct DialogAnswer {
    // the ID of the button that closes the dialog; 2 is also Escape
    int closeWith = 1;
    // edit box ID -> the text the user leaves in it
    std::map<int, std::string> typed;
    // the radio button clicked: it is chosen, the others of its group not
    std::optional<int> clickRadio;
    // check boxes clicked, each once
    std::vector<int> toggle;
};
// Answers go to the dialogs in the order they run. A dialog with no answer
// left is closed with Escape, changing nothing.
void QueueDialogAnswer(DialogAnswer answer);

}  // namespace standin
