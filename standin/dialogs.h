// The stand-in host's dialogs: DefDlg, the bindings _RBCTL, _CHKCTL, _EDCTL
// and _LSTCTL, _XPDlog and RelDlg, with the user's part played by a script.
//
// _XPDlog builds the dialog from the template of the name given to DefDlg,
// found among the compiled resources of the module it is handed, and
// refuses to run (result -1) when the template is missing or a binding
// names a control the template lacks or one of another kind. When the
// dialog opens it records what every bound control shows; then the
// scripted user acts and closes it. Only OK (1) writes the controls back
// into the bound variables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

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

// One dialog as it opened, and how it was closed.
struct DialogShown {
    std::string templateName;
    std::string title;
    std::map<int, bool> radioChosen;  // bound radio button -> shown chosen
    std::map<int, bool> checked;      // bound check box -> shown checked
    std::map<int, std::string> editText;
    std::map<int, std::vector<std::string>> listRows;
    int closedWith = 0;
};
// The dialogs that _XPDlog ran, in order.
const std::vector<DialogShown> &DialogsShown();

// How many dialogs DefDlg set up and RelDlg released since the reset.
int DialogsDefined();
int DialogsReleased();

// Faults of the add-on's use of the dialog services: a refused binding, a
// handle used after its RelDlg or never released, a missing template, ...
std::vector<std::string> DialogErrors();

// The text an edit box bound to a real shows: the shortest that reads back
// as the same float ("0.2", "0.05").
std::string RealText(float value);

// Drops every dialog, answer and record. The add-on's module handle
// (AddonModule()) leads to the compiled resources of the build.
void ResetDialogs();

}  // namespace standin
