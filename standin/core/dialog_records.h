// What the core's dialog services (standin/core/dialog_services.cpp) and a
// platform's dialogs (standin/native/dialogs.cpp, standin/win/dialogs.cpp)
// hand each other. The services keep the dialog records, the bindings, the
// answers queued and the faults, log every call, and hold the rules of a
// dialog that both programs follow: which control a binding or a step
// needs, the fault texts, when an answer is taken and how its steps end
// the dialog. The platform builds the dialog of a record's template, says
// what each of its controls is, and does the steps' acts on them
// (standin/core/platform.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "standin/core/dialog_services.h"

namespace standin {

enum class BindKind { Radio, Check, Edit, List };

// One binding service's call, kept for _XPDlog.
struct Binding {
    BindKind kind;
    const char *service;
    int id;
    void *var;
    int value;     // radio: the button's value; check: the checked value
    int editType;  // edit: EditInteger or EditReal
    const char *lines;
};

// What DefDlg set up: a handle is the address of one of these.
struct Dialog {
    int number;  // from 1, in the order DefDlg set them up
    std::string templateName;
    std::vector<Binding> bindings;
    bool released = false;
};

inline constexpr int EditInteger = 3;
inline constexpr int EditReal = 9;
inline constexpr int IdOk = 1;
inline constexpr int IdCancel = 2;
// _XPDlog's result for a dialog that cannot run
inline constexpr int DialogRefused = -1;

// Adds a fault to DialogErrors().
void DialogFault(const std::string &text);
// Drops every dialog record, record of a dialog shown and fault.
void ForgetDialogs();

// How the call log and the faults name a module handle: "addon" for the
// add-on's, "null", or its address.
std::string ModuleText(HINSTANCE module);
// "a radio button", "a check box", ... as the faults name a binding's kind.
const char *KindText(BindKind kind);
// The rows of a text list: strings one after the other, each with its
// terminating zero, up to an empty one.
std::vector<std::string> TextListRows(const char *lines);

// What a dialog's control is, as far as a binding or a step cares.
enum class ControlRole { Missing, Radio, Check, Push, Edit, List, Other };
// The platform's answer to "what is the control of this ID?" for the open
// dialog.
using RoleLookup = std::function<ControlRole(int id)>;

// The dialog opens: each binding needs a control of its kind, an edit box
// a known type, every binding a variable; each one that fails is a fault
// naming it, and the dialog is refused (nullopt). Where all hold, the next
// answer queued is taken and returned. This is the one moment an answer is
// taken: a dialog that cannot run leaves it to the next one that opens.
std::optional<DialogAnswerSteps> OpenDialog(const Dialog &d, const RoleLookup &roleOf);

// The platform's acts for the scripted user on the controls of an open
// dialog; PlaySteps calls each only on a control of the role it needs.
struct DialogActs {
    RoleLookup roleOf;
    std::function<void(int id, const std::string &text)> type;  // into an edit box
    std::function<void(int id, ControlRole role)> click;        // a radio button or check box
    // a picture of the dialog into the file: "" or why there is none
    std::function<std::string(const std::string &file)> screenshot;
    // a push button: false where pressing it did not close the dialog
    std::function<bool(int id)> press;
    // closes the dialog as Escape does
    std::function<void()> escape;
};
// Plays an answer's steps in order. A step on a control of the wrong kind
// is a fault, and skipped; a press of anything but a push button, a press
// that does not close the dialog and steps that end without a press are
// faults that refuse the dialog. Returns the button pressed, Cancel for an
// answer without steps (the dialog closed as Escape closes it), or
// DialogRefused.
int PlaySteps(const Dialog &d, const DialogAnswerSteps &steps, const DialogActs &acts);

// What the bound controls of an open dialog show, by control ID.
struct ControlState {
    std::map<int, bool> on;  // radio buttons and check boxes
    std::map<int, std::string> text;
    std::map<int, std::vector<std::string>> rows;
};
// What the bound controls show when the dialog opens: each one its
// variable, a list box the rows of its text list.
ControlState StateOfVariables(const Dialog &d);
// The record of a dialog whose bound controls show `shown`.
DialogShown RecordOf(const Dialog &d, const std::string &title, const ControlState &shown);
// OK: every bound control's state goes into its variable; an edit box's
// text that gives no number is a fault and leaves its variable as it was.
void WriteBack(const Dialog &d, const ControlState &now);
// A control changed while the dialog is open, whichever way it will close:
// its bindings' variables get what it shows now, as a real dialog may
// write them at once. Text that gives no number leaves the variable as it
// was, without a fault.
void WriteChanged(const Dialog &d, const ControlState &now, int id);

}  // namespace standin
