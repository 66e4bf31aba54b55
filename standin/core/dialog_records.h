// What the core's dialog services (standin/core/dialog_services.cpp) and a
// platform's dialogs (standin/native/dialogs.cpp, standin/win/dialogs.cpp)
// hand each other. The services keep the dialog records, the bindings and
// the faults, and log every call; the platform builds the dialog of a
// record's template, checks the bindings against its controls and runs it
// with the user's part (standin/core/platform.h).
#pragma once

#include <cstdint>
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
// The text without its leading and trailing blanks and tabs.
std::string TrimBlanks(const std::string &s);
// The rows of a text list: strings one after the other, each with its
// terminating zero, up to an empty one.
std::vector<std::string> TextListRows(const char *lines);

// True where the dialog can honour the binding: `misfit` says what is
// wrong with its control ("" when it exists and is of the binding's kind),
// and an edit box needs a known type, every binding a variable. Otherwise
// the fault is recorded, naming the binding.
bool BindingHonoured(const Dialog &d, const Binding &b, const std::string &misfit);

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
