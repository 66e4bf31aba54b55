// The dialog services that do not depend on how a dialog is shown: DefDlg,
// the bindings, RelDlg and the frame of _XPDlog, over dialog records that
// live until ForgetDialogs, the records of the dialogs shown, the answers
// queued and the faults; the rules by which a dialog opens and its steps
// are played, and the reading of an edit box's number. The platform's
// dialogs build and run a dialog (RunDialog, see
// standin/core/dialog_records.h).
#include <algorithm>
#include <charconv>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "standin/core/calllog.h"
#include "standin/core/dialog_records.h"
#include "standin/core/session.h"

namespace standin {
namespace {

// A text list longer than this is taken to have lost its end mark.
constexpr std::size_t MaxListRows = 10000;

// Held by pointer because a handle is the address of its Dialog: the vector may grow and move its
// elements while the records stay put. Released records are kept too, which lets Live tell a late
// use from an unknown handle.
std::vector<std::unique_ptr<Dialog>> dialogs;
std::vector<DialogShown> shown;
std::vector<std::string> faults;
// Answers wait here first in, first out. ForgetDialogs leaves them queued; ResetDialogs drops
// them.
std::deque<DialogAnswerSteps> answers;

// Only compares the handle and never reads through it, so null or a stray pointer can be logged as
// well. A released dialog still gets its D number.
std::string HandleText(DlgHandle dlg)
{
    for (const auto &d : dialogs)
        if (d.get() == dlg)
            return "D" + std::to_string(d->number);
    return dlg ? AddressText(dlg) : "null";
}

// Logs a fixed word in place of the address, which would differ from run to run and spoil a
// comparison with a literal expected list.
std::string PtrText(const void *p, const char *what) { return p ? what : "null"; }

std::string N(int v) { return std::to_string(v); }

// the arguments as the call log shows them
std::string Args(std::initializer_list<std::string> args)
{
    std::string out;
    for (const auto &a : args)
        out += (out.empty() ? "" : ", ") + a;
    return out;
}

// the live dialog of this handle; null, with the fault recorded, otherwise
Dialog *Live(DlgHandle dlg, const char *service)
{
    for (const auto &d : dialogs) {
        if (d.get() != dlg)
            continue;
        if (d->released) {
            DialogFault(std::string(service) + ": D" + std::to_string(d->number) + " used after RelDlg");
            return nullptr;
        }
        return d.get();
    }
    // Reached for null and for an address that matches no record; the pointer has not been
    // dereferenced.
    DialogFault(std::string(service) + ": " + HandleText(dlg) + " is no dialog handle");
    return nullptr;
}

// Only stores the binding. Whether the control, the edit type and the variable fit is checked in
// OpenDialog, once the controls can be looked up. The variable and the text list are kept as bare
// pointers, so both must stay valid until _XPDlog has returned.
int Bind(DlgHandle dlg, Binding binding)
{
    Dialog *d = Live(dlg, binding.service);
    if (!d)
        return 0;
    d->bindings.push_back(binding);
    return 1;
}

}  // namespace

const std::vector<DialogShown> &DialogsShown() { return shown; }

namespace {

// Value comes first because it cannot be deduced and the caller has to name it. Controls of
// another kind are left out, not given an empty value.
template <typename Value, typename Get>
std::map<int, Value> ControlsOf(const DialogShown &d, ShownControl::Kind kind, Get get)
{
    std::map<int, Value> out;
    for (const auto &[id, c] : d.controls)
        if (c.kind == kind)
            out[id] = get(c);
    return out;
}

}  // namespace

std::map<int, bool> DialogShown::Radios() const
{
    return ControlsOf<bool>(*this, ShownControl::Kind::Radio, [](const ShownControl &c) { return c.on; });
}

std::map<int, bool> DialogShown::Checks() const
{
    return ControlsOf<bool>(*this, ShownControl::Kind::Check, [](const ShownControl &c) { return c.on; });
}

std::map<int, std::string> DialogShown::Edits() const
{
    return ControlsOf<std::string>(*this, ShownControl::Kind::Edit, [](const ShownControl &c) { return c.text; });
}

std::map<int, std::vector<std::string>> DialogShown::Lists() const
{
    return ControlsOf<std::vector<std::string>>(*this, ShownControl::Kind::List,
                                                [](const ShownControl &c) { return c.rows; });
}

int DialogsDefined() { return static_cast<int>(dialogs.size()); }

int DialogsReleased()
{
    int n = 0;
    for (const auto &d : dialogs)
        n += d->released ? 1 : 0;
    return n;
}

// The "never released" entries are worked out anew at each call and not stored, so an entry
// disappears once RelDlg has been called for that dialog.
std::vector<std::string> DialogErrors()
{
    std::vector<std::string> out = faults;
    for (const auto &d : dialogs)
        if (!d->released)
            out.push_back("D" + std::to_string(d->number) + " " + d->templateName + ": never released");
    return out;
}

// Finds the shortest text that reads back as the same float by trying one digit, then two, up to
// nine, which are enough for any finite float. 0.2f passes at one digit as "0.2", where a fixed
// nine digits would give "0.200000003".
std::string RealText(float value)
{
    char buf[64];
    for (int digits = 1; digits <= 9; ++digits) {
        // One byte is held back because to_chars writes no terminator, and the fallback return
        // after the loop needs one.
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::general, digits);
        *end = '\0';
        float back = 0;
        const auto [backEnd, backEc] = std::from_chars(buf, end, back);
        if (ec == std::errc() && backEc == std::errc() && back == value)
            return std::string(buf, end);
    }
    return buf;  // a NaN: nine digits say all there is
}

void DialogFault(const std::string &text) { faults.push_back(text); }

// Handles given out earlier no longer match a record afterwards, and numbering starts again at D1
// because it follows the size of the list.
void ForgetDialogs()
{
    dialogs.clear();
    shown.clear();
    faults.clear();
}

std::string ModuleText(HINSTANCE module)
{
    if (!module)
        return "null";
    return module == AddonModule() ? "addon" : AddressText(module);
}

const char *KindText(BindKind kind)
{
    switch (kind) {
    case BindKind::Radio: return "a radio button";
    case BindKind::Check: return "a check box";
    case BindKind::Edit: return "an edit box";
    case BindKind::List: return "a list box";
    }
    return "?";
}

std::vector<std::string> TextListRows(const char *lines)
{
    std::vector<std::string> rows;
    // A null list gives no rows. The row limit ends the walk when no empty string turns up to mark
    // the end.
    while (lines && *lines != '\0' && rows.size() < MaxListRows) {
        rows.emplace_back(lines);
        // The added 1 steps over the row's own terminator: for "a", "bc" and the empty end string
        // the offsets visited are 0, 2 and 5, and the walk stops at 5.
        lines += rows.back().size() + 1;
    }
    return rows;
}

namespace {

// "a push button", ... as the faults name what a control is
const char *RoleText(ControlRole role)
{
    switch (role) {
    case ControlRole::Missing: return "missing";
    case ControlRole::Radio: return "a radio button";
    case ControlRole::Check: return "a check box";
    case ControlRole::Push: return "a push button";
    case ControlRole::Edit: return "an edit box";
    case ControlRole::List: return "a list box";
    case ControlRole::Other: return "of another kind";
    }
    return "?";
}

// No kind maps to Push or Missing, so a binding on a push button always counts as a misfit.
ControlRole RoleOfBinding(BindKind kind)
{
    switch (kind) {
    case BindKind::Radio: return ControlRole::Radio;
    case BindKind::Check: return ControlRole::Check;
    case BindKind::Edit: return ControlRole::Edit;
    case BindKind::List: return ControlRole::List;
    }
    return ControlRole::Other;
}

// True where the dialog can honour the binding; otherwise the fault is
// recorded, naming the binding.
bool BindingHonoured(const Dialog &d, const Binding &b, ControlRole role)
{
    // Reads for example "_RBCTL 1030 in IDD_DLGEXPL". The tests below form one chain, so a binding
    // yields at most one fault, the first that applies.
    const std::string where = b.service + std::string(" ") + std::to_string(b.id) + " in " + d.templateName;
    std::string misfit;
    if (role == ControlRole::Missing)
        misfit = "the dialog has no such control";
    else if (role != RoleOfBinding(b.kind))
        misfit = std::string("the control is ") + RoleText(role) + ", not " + KindText(b.kind);
    else if (b.kind == BindKind::Edit && b.editType != EditInteger && b.editType != EditReal)
        misfit = "unknown edit type " + std::to_string(b.editType);
    else if (!b.var)
        misfit = "no variable";
    if (misfit.empty())
        return true;
    DialogFault("_XPDlog: " + where + ": " + misfit);
    return false;
}

}  // namespace

std::optional<DialogAnswerSteps> OpenDialog(const Dialog &d, const RoleLookup &roleOf)
{
    bool acceptable = true;
    // The check stands left of && so that it runs for every binding, even after one has failed;
    // with the operands swapped, only the first misfit would be reported.
    for (const Binding &b : d.bindings)
        acceptable = BindingHonoured(d, b, roleOf(b.id)) && acceptable;
    if (!acceptable)
        return std::nullopt;
    DialogAnswerSteps steps;
    // With nothing queued the steps stay empty, which PlaySteps treats as the user cancelling.
    if (!answers.empty()) {
        steps = std::move(answers.front());
        answers.pop_front();
    }
    return steps;
}

// Walks the steps until a press ends the run. Faults in typing, clicking or taking a screenshot
// are recorded and play goes on; faults around a press end it with DialogRefused. The escape act
// is used only for an empty answer, so nothing here closes the dialog on the refused paths.
int PlaySteps(const Dialog &d, const DialogAnswerSteps &steps, const DialogActs &acts)
{
    const std::string &name = d.templateName;
    if (steps.empty()) {
        acts.escape();
        return IdCancel;
    }
    for (const DialogStep &step : steps) {
        const std::string id = std::to_string(step.id);
        switch (step.kind) {
        case DialogStep::Kind::Type:
            if (acts.roleOf(step.id) != ControlRole::Edit)
                DialogFault(name + ": the script types into " + id + ", which is no edit box");
            else
                acts.type(step.id, step.text);
            break;
        case DialogStep::Kind::Click: {
            const ControlRole role = acts.roleOf(step.id);
            if (role != ControlRole::Radio && role != ControlRole::Check)
                DialogFault(name + ": the script clicks " + id + ", which is no radio button or check box");
            else
                acts.click(step.id, role);
            break;
        }
        case DialogStep::Kind::Screenshot:
            // The act returns the reason for a failure, so an empty string means the picture was
            // written.
            if (const std::string why = acts.screenshot(step.text); !why.empty())
                DialogFault(name + ": screenshot " + step.text + ": " + why);
            break;
        case DialogStep::Kind::Press:
            if (acts.roleOf(step.id) != ControlRole::Push) {
                DialogFault(name + ": the script presses " + id + ", which is no push button");
                return DialogRefused;
            }
            if (!acts.press(step.id)) {
                DialogFault(name + ": pressing " + id + " did not close the dialog");
                return DialogRefused;
            }
            // Steps queued after a successful press are not played, since the dialog is gone.
            return step.id;
        }
    }
    DialogFault(name + ": the script's steps end without a press");
    return DialogRefused;
}

void QueueDialogSteps(const DialogAnswerSteps &steps) { answers.push_back(steps); }

void ResetDialogs()
{
    ForgetDialogs();
    answers.clear();
}

namespace {

// The span of the text that from_chars reads: blanks and tabs around it
// dropped, and a '+' before the number, which from_chars does not take;
// empty where another sign follows that '+'.
std::string_view NumberSpan(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    // An empty text and one of blanks only both end here, before last is used for the length.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    // The view points into the caller's string and must not outlive it. For " +5 " first is 1 and
    // last is 2, giving "+5" and, after the sign is dropped, "5".
    std::string_view s(text.data() + first, last - first + 1);
    if (s[0] == '+') {
        s.remove_prefix(1);
        // Without this test "+-5" would lose its plus and be read as -5. A lone "+" leaves an
        // empty span, which ReadNumber refuses.
        if (!s.empty() && (s[0] == '+' || s[0] == '-'))
            return {};
    }
    return s;
}

// from_chars over the whole span, in its general format for a real (no
// hex): nullopt where it stops early or the number is out of the type's
// range (a real that would round to 0 too).
template <typename T> std::optional<T> ReadNumber(const std::string &text)
{
    const std::string_view s = NumberSpan(text);
    if (s.empty())
        return std::nullopt;
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Both tests are needed: "12abc" converts without an error but stops after "12", while
    // 3000000000 is read to its end yet does not fit a 32-bit integer.
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::int32_t> ReadInteger(const std::string &text) { return ReadNumber<std::int32_t>(text); }

// Takes "inf" and "nan" as well, since from_chars accepts them in its general format.
std::optional<float> ReadReal(const std::string &text) { return ReadNumber<float>(text); }

// Reads through the variables without a null check, so it may run only on a dialog whose bindings
// OpenDialog has accepted.
ControlState StateOfVariables(const Dialog &d)
{
    ControlState state;
    for (const Binding &b : d.bindings) {
        // The cast is made for every kind, but the pointer is read as an integer only for buttons
        // and integer edit boxes; a real is read through its own cast below.
        const auto *integer = static_cast<const std::int32_t *>(b.var);
        switch (b.kind) {
        case BindKind::Radio:
        // Radio buttons sharing a variable are told apart by their value: with ByLength at 1,
        // button 1030 (value 0) shows off and 1031 (value 1) on. A variable holding 2 would show
        // both off.
        case BindKind::Check: state.on[b.id] = *integer == b.value; break;
        case BindKind::Edit:
            state.text[b.id] =
                b.editType == EditInteger ? std::to_string(*integer) : RealText(*static_cast<const float *>(b.var));
            break;
        case BindKind::List: state.rows[b.id] = TextListRows(b.lines); break;
        }
    }
    return state;
}

// Every bound control needs an entry in the map of its kind, as StateOfVariables provides; at()
// throws where one is missing. closedWith is not set here, because _XPDlog knows the result only
// after the run.
DialogShown RecordOf(const Dialog &d, const std::string &title, const ControlState &shown)
{
    DialogShown record;
    record.templateName = d.templateName;
    record.title = title;
    for (const Binding &b : d.bindings) {
        using K = ShownControl::Kind;
        // Entries are keyed by control ID, so of two bindings on the same control the later one
        // determines the record.
        ShownControl &c = record.controls[b.id];
        switch (b.kind) {
        case BindKind::Radio: c = {K::Radio, shown.on.at(b.id), {}, {}}; break;
        case BindKind::Check: c = {K::Check, shown.on.at(b.id), {}, {}}; break;
        case BindKind::Edit: c = {K::Edit, false, shown.text.at(b.id), {}}; break;
        case BindKind::List: c = {K::List, false, {}, shown.rows.at(b.id)}; break;
        }
    }
    return record;
}

namespace {

// Writes one binding's variable from what its control shows now. An edit
// box's text that gives no number leaves the variable as it was; only when
// `report` is set is that a fault (at OK, where the host must take the
// entry).
void WriteBinding(const Dialog &d, const Binding &b, const ControlState &now, bool report)
{
    auto *integer = static_cast<std::int32_t *>(b.var);
    switch (b.kind) {
    case BindKind::Radio:
        // A button that is off must write nothing, because the group shares one variable: with
        // 1030 on and 1031 off, the 0 from 1030 has to survive the visit to 1031. With no button
        // on, the variable keeps its value.
        if (now.on.at(b.id))
            *integer = b.value;
        break;
    // Stores 1 or 0, whatever checked value was bound. With the bound value 1, as EXPLOPT passes,
    // the same state shows when the dialog is next opened.
    case BindKind::Check: *integer = now.on.at(b.id) ? 1 : 0; break;
    case BindKind::Edit: {
        const std::string &text = now.text.at(b.id);
        if (b.editType == EditInteger) {
            if (const auto v = ReadInteger(text))
                *integer = *v;
            else if (report)
                DialogFault(d.templateName + ": edit " + std::to_string(b.id) + " holds \"" + text +
                            "\", no 32-bit integer");
        } else {
            if (const auto v = ReadReal(text))
                *static_cast<float *>(b.var) = *v;
            else if (report)
                DialogFault(d.templateName + ": edit " + std::to_string(b.id) + " holds \"" + text + "\", no real");
        }
        break;
    }
    case BindKind::List:
        // Written at OK only; a change while the dialog is open leaves the scratch integer alone.
        if (report)
            *integer = -1;  // no row selected: the list box allows no selection
        break;
    }
}

}  // namespace

// Goes through the bindings in the order they were made, so where two write the same variable the
// later one wins. A bad entry does not hold back the others.
void WriteBack(const Dialog &d, const ControlState &now)
{
    for (const Binding &b : d.bindings)
        WriteBinding(d, b, now, true);
}

void WriteChanged(const Dialog &d, const ControlState &now, int id)
{
    // Does not stop at the first match, since one control may carry several bindings.
    for (const Binding &b : d.bindings)
        if (b.id == id)
            WriteBinding(d, b, now, false);
}

}  // namespace standin

using namespace standin;

extern "C" DlgHandle XPCALL DefDlg(const char *templateName, int a, int b, int c, int d, int e)
{
    // Logged before the check, so a refused call appears in the log too. The null test comes first
    // because a std::string must not be built from a null pointer.
    Log("DefDlg", Args({templateName ? "\"" + std::string(templateName) + "\"" : "null", N(a), N(b), N(c), N(d), N(e)}));
    if (!templateName) {
        DialogFault("DefDlg: no template name");
        return nullptr;
    }
    auto dlg = std::make_unique<Dialog>();
    // Taken before the record is added, hence the 1: the first dialog is D1.
    dlg->number = static_cast<int>(dialogs.size()) + 1;
    dlg->templateName = templateName;
    dialogs.push_back(std::move(dlg));
    // Moving the unique_ptr into the list did not move the Dialog itself, so this address stays
    // valid as a handle until ForgetDialogs.
    return dialogs.back().get();
}

extern "C" int XPCALL _RBCTL(DlgHandle dlg, int id, int a, int b, std::int32_t *var, int value, int c)
{
    Log("_RBCTL", Args({HandleText(dlg), N(id), N(a), N(b), PtrText(var, "var"), N(value), N(c)}));
    return Bind(dlg, Binding{BindKind::Radio, "_RBCTL", id, var, value, 0, nullptr});
}

extern "C" int XPCALL _CHKCTL(DlgHandle dlg, int id, int a, int b, std::int32_t *var, int value, int c)
{
    Log("_CHKCTL", Args({HandleText(dlg), N(id), N(a), N(b), PtrText(var, "var"), N(value), N(c)}));
    return Bind(dlg, Binding{BindKind::Check, "_CHKCTL", id, var, value, 0, nullptr});
}

extern "C" int XPCALL _EDCTL(DlgHandle dlg, int id, int a, int type, int maxLength, void *var, int c)
{
    Log("_EDCTL", Args({HandleText(dlg), N(id), N(a), N(type), N(maxLength), PtrText(var, "var"), N(c)}));
    return Bind(dlg, Binding{BindKind::Edit, "_EDCTL", id, var, 0, type, nullptr});
}

extern "C" int XPCALL _LSTCTL(DlgHandle dlg, int id, int a, int b, std::int32_t *scratch, const char *lines, int c,
                              int d)
{
    Log("_LSTCTL",
        Args({HandleText(dlg), N(id), N(a), N(b), PtrText(scratch, "var"), PtrText(lines, "list"), N(c), N(d)}));
    // The list's text is not copied; its rows are read from this pointer when the dialog's state
    // is built.
    return Bind(dlg, Binding{BindKind::List, "_LSTCTL", id, scratch, 0, 0, lines});
}

// Runs the dialog but does not release it: the handle stays live afterwards, and the caller still
// owes a RelDlg, whatever the result.
extern "C" int XPCALL _XPDlog(DlgHandle dlg, HINSTANCE module, int a)
{
    Log("_XPDlog", Args({HandleText(dlg), ModuleText(module), N(a)}));
    Dialog *d = Live(dlg, "_XPDlog");
    if (!d)
        return DialogRefused;
    std::optional<DialogShown> opened;
    const int result = RunDialog(*d, module, opened);
    // A record is kept only where RunDialog filled one in; otherwise DialogsShown gains nothing
    // and just the result is returned.
    if (opened) {
        opened->closedWith = result;
        shown.push_back(std::move(*opened));
    }
    return result;
}

extern "C" int XPCALL RelDlg(DlgHandle dlg)
{
    Log("RelDlg", HandleText(dlg));
    Dialog *d = Live(dlg, "RelDlg");
    if (!d)
        return 0;
    // Only marks the record. A second RelDlg therefore finds it and is reported as a use after
    // release, returning 0; the memory goes in ForgetDialogs.
    d->released = true;
    return 1;
}
