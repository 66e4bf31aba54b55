// The stand-in host's dialog services as every build of it has them:
// DefDlg, the bindings _RBCTL, _CHKCTL, _EDCTL and _LSTCTL, _XPDlog and
// RelDlg, and what they record. How a dialog is built and run, and how the
// user's part in it is played, is the platform's (standin/core/platform.h):
// standin/native/dialogs.cpp natively, standin/win/dialogs.cpp on Windows.
//
// A dialog handle is the address of a record that lives until the records
// are dropped, so a handle used after RelDlg is still recognised as that
// dialog's. _XPDlog refuses to run (result -1) when the template is
// missing or a binding names a control the dialog lacks or one of another
// kind. When the dialog opens it records what every bound control shows.
// As a real dialog may, it writes a bound variable as soon as its control
// changes, whichever button will close the dialog; OK (1) then writes every
// bound control back once more.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// One step of the user's part in a dialog.
struct DialogStep {
    enum class Kind { Type, Click, Screenshot, Press };
    Kind kind = Kind::Press;
    int id = 0;
    std::string text;  // Type: the text; Screenshot: the file

    // types the text into the edit box
    static DialogStep Type(int id, std::string text) { return {Kind::Type, id, std::move(text)}; }
    // clicks the radio button or check box
    static DialogStep Click(int id) { return {Kind::Click, id, {}}; }
    // presses the button, which closes the dialog
    static DialogStep Press(int id) { return {Kind::Press, id, {}}; }
};
// The steps for one dialog, in order, the last one a Press.
using DialogAnswerSteps = std::vector<DialogStep>;

// A bound control as the dialog showed it when it opened.
struct ShownControl {
    enum class Kind { Radio, Check, Edit, List };
    Kind kind = Kind::Edit;
    bool on = false;                // Radio, Check: chosen / checked
    std::string text;               // Edit
    std::vector<std::string> rows;  // List
};
// One dialog as it opened, and how it was closed.
struct DialogShown {
    std::string templateName;
    std::string title;
    std::map<int, ShownControl> controls;  // the bound controls, by control ID
    int closedWith = 0;                    // _XPDlog's result
    // The bound controls of one kind, by control ID: radio buttons and check
    // boxes as they showed on or off, edit boxes their texts, list boxes
    // their rows.
    std::map<int, bool> Radios() const;
    std::map<int, bool> Checks() const;
    std::map<int, std::string> Edits() const;
    std::map<int, std::vector<std::string>> Lists() const;
};
// The dialogs that _XPDlog ran, in order.
const std::vector<DialogShown> &DialogsShown();

// How many dialogs DefDlg set up and RelDlg released since the records
// were last dropped.
int DialogsDefined();
int DialogsReleased();

// Faults of the add-on's use of the dialog services: a refused binding, a
// handle used after its RelDlg or never released, a missing template, ...
std::vector<std::string> DialogErrors();

// The user's part in the next dialog that opens, taken when it opens; a
// dialog with no steps left is closed as Escape closes it, changing
// nothing.
void QueueDialogSteps(const DialogAnswerSteps &steps);
// Drops every dialog record, record of a dialog shown, fault and answer
// queued.
void ResetDialogs();

// The number an edit box's text gives, the same in both programs: blanks
// and tabs around it dropped, an optional sign, decimal digits (for a real
// also a decimal point and an exponent, or "inf" or "nan", as the box
// shows a real that is no finite number). Anything else gives none (hex,
// an empty text), and so does a number that the type cannot hold: beyond
// its range, or a real so small that it would read as 0.
std::optional<std::int32_t> ReadInteger(const std::string &text);
std::optional<float> ReadReal(const std::string &text);

// The text an edit box bound to a real shows: the shortest "%.<n>g" form,
// n up to 9, that reads back as the same float ("0.2", "0.05").
std::string RealText(float value);

}  // namespace standin
