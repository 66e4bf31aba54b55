// Scripted dialogs over the add-on's compiled dialog templates. A dialog
// handle is the address of a record that lives until the next reset, so a
// handle used after RelDlg is still recognised as that dialog's.
#include "standin/dialogs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <memory>

#include "standin/calllog.h"
#include "standin/resfile.h"
#include "standin/session.h"

namespace standin {
namespace {

// Plays a host's dialog services for an add-on without showing a window. DefDlg creates a record,
// the binding calls attach controls and variables to it, and _XPDlog checks those bindings against
// the parsed template, loads the variables into a control state, applies the next queued answer
// and, on OK, copies the state back. Handles go through Live, which turns a bad one into a
// recorded error. Records, queued answers, shown dialogs and errors are file-wide state that
// ResetDialogs clears. Faults are collected as text rather than thrown, and callers see them
// through DialogErrors.
enum class BindKind { Radio, Check, Edit, List };

struct Binding {
    BindKind kind;
    const char *service;
    int id;
    // Points into the caller's storage: std::int32_t, except for an edit of type EditReal, where
    // it is a float. It is read when the dialog opens and written on OK, so it must stay valid
    // until _XPDlog returns.
    void *var;
    int value;     // radio: the button's value; check: the checked value
    int editType;  // edit: 3 integer, 9 real
    // Only the pointer is kept. The caller's list must outlive the binding call, because ListRows
    // reads it when _XPDlog opens the dialog.
    const char *lines;
};

struct Dialog {
    int number;
    std::string templateName;
    std::vector<Binding> bindings;
    // Set by RelDlg instead of deleting the record, so Live can tell a released handle from one
    // that was never a dialog.
    bool released = false;
};

constexpr int EditInteger = 3;
constexpr int EditReal = 9;
constexpr int IdOk = 1;
constexpr int IdCancel = 2;
constexpr int Refused = -1;
// A text list longer than this is taken to have lost its end mark.
constexpr std::size_t MaxListRows = 10000;

// Holding each record through a unique_ptr keeps its address fixed when the vector grows. Released
// records stay in place, so no later DefDlg can be given the address of an earlier handle before
// the reset.
std::vector<std::unique_ptr<Dialog>> dialogs;
std::deque<DialogAnswer> answers;
std::vector<DialogShown> shown;
std::vector<std::string> errors;
// Keyed by file path and kept across ResetDialogs, so the resource file is read successfully at
// most once per run.
std::map<std::string, std::vector<ResEntry>> resourceCache;

void Error(const std::string &text) { errors.push_back(text); }

// Compares addresses only and never dereferences the handle, so any value can be logged: "D2" for
// a known record, released or not, an address for an unknown one, "null" for null.
std::string HandleText(DlgHandle dlg)
{
    for (const auto &d : dialogs)
        if (d.get() == dlg)
            return "D" + std::to_string(d->number);
    return dlg ? AddressText(dlg) : "null";
}

std::string PtrText(const void *p, const char *what) { return p ? what : "null"; }

std::string N(int v) { return std::to_string(v); }

// the arguments as the call log shows them
std::string Args(std::initializer_list<std::string> args)
{
    std::string out;
    // The separator depends on the text so far being non-empty: "1" and "2" give "1, 2". An empty
    // first argument would leave no trace, but the helpers used here for arguments always return
    // some text.
    for (const auto &a : args)
        out += (out.empty() ? "" : ", ") + a;
    return out;
}

std::string ModuleText(HINSTANCE module)
{
    if (!module)
        return "null";
    return module == AddonModule() ? "addon" : AddressText(module);
}

// the live dialog of this handle; null, with the fault recorded, otherwise
Dialog *Live(DlgHandle dlg, const char *service)
{
    for (const auto &d : dialogs) {
        if (d.get() != dlg)
            continue;
        if (d->released) {
            Error(std::string(service) + ": D" + std::to_string(d->number) + " used after RelDlg");
            return nullptr;
        }
        return d.get();
    }
    Error(std::string(service) + ": " + HandleText(dlg) + " is no dialog handle");
    return nullptr;
}

int Bind(DlgHandle dlg, Binding binding)
{
    // Only the handle is checked at this point. Control ID, kind, edit type and variable wait for
    // Acceptable, since the template is not read before _XPDlog.
    Dialog *d = Live(dlg, binding.service);
    if (!d)
        return 0;
    d->bindings.push_back(binding);
    return 1;
}

const std::vector<ResEntry> *ResourcesOf(HINSTANCE module)
{
    if (module != AddonModule())
        return nullptr;
    const std::string path = EXPLODE_RES_FILE;
    auto it = resourceCache.find(path);
    if (it == resourceCache.end()) {
        std::string why;
        auto entries = ReadResFile(path, &why);
        if (!entries) {
            // A failed read is not cached, so the next _XPDlog tries the file again. The caller
            // adds its own "has no resources" error after this one.
            Error("_XPDlog: " + why);
            return nullptr;
        }
        it = resourceCache.emplace(path, std::move(*entries)).first;
    }
    // Pointers to elements of a std::map survive later insertions, so the caller may hold this one
    // while it works.
    return &it->second;
}

bool IsRadio(const DialogItem &item)
{
    const ButtonKind b = ButtonKindOfStyle(item.style);
    // The button kind comes from style bits that mean something else for other control classes, so
    // it counts only together with the Button check.
    return item.Kind() == ControlKind::Button && (b == ButtonKind::Radio || b == ButtonKind::AutoRadio);
}

bool IsCheckBox(const DialogItem &item)
{
    const ButtonKind b = ButtonKindOfStyle(item.style);
    return item.Kind() == ControlKind::Button && (b == ButtonKind::CheckBox || b == ButtonKind::AutoCheckBox ||
                                                  b == ButtonKind::ThreeState || b == ButtonKind::AutoThreeState);
}

bool IsPushButton(const DialogItem &item)
{
    const ButtonKind b = ButtonKindOfStyle(item.style);
    return item.Kind() == ControlKind::Button && (b == ButtonKind::Push || b == ButtonKind::DefPush);
}

const char *WantedKind(BindKind kind)
{
    switch (kind) {
    case BindKind::Radio: return "a radio button";
    case BindKind::Check: return "a check box";
    case BindKind::Edit: return "an edit box";
    case BindKind::List: return "a list box";
    }
    return "?";
}

// A binding the dialog can honour: its control exists and is of its kind.
bool Acceptable(const Dialog &d, const DialogTemplate &t, const Binding &b)
{
    const std::string where = b.service + std::string(" ") + std::to_string(b.id) + " in " + d.templateName;
    // The checks stop at the first failure, so one binding adds at most one error. The missing
    // control must be handled first because the kind checks dereference the item.
    const DialogItem *item = t.Item(b.id);
    if (!item) {
        Error("_XPDlog: " + where + ": the template has no such control");
        return false;
    }
    bool fits = false;
    switch (b.kind) {
    case BindKind::Radio: fits = IsRadio(*item); break;
    case BindKind::Check: fits = IsCheckBox(*item); break;
    case BindKind::Edit: fits = item->Kind() == ControlKind::Edit; break;
    case BindKind::List: fits = item->Kind() == ControlKind::ListBox; break;
    }
    if (!fits) {
        Error("_XPDlog: " + where + ": the control is not " + WantedKind(b.kind));
        return false;
    }
    if (b.kind == BindKind::Edit && b.editType != EditInteger && b.editType != EditReal) {
        Error("_XPDlog: " + where + ": unknown edit type " + std::to_string(b.editType));
        return false;
    }
    if (!b.var) {
        Error("_XPDlog: " + where + ": no variable");
        return false;
    }
    return true;
}

std::vector<std::string> ListRows(const char *lines)
{
    std::vector<std::string> rows;
    if (!lines)
        return rows;
    // The list is a run of zero-terminated strings closed by an empty one: "a\0bc\0\0" gives the
    // rows "a" and "bc". An empty row therefore cannot occur inside a list, as it reads as the
    // end.
    while (*lines != '\0' && rows.size() < MaxListRows) {
        rows.emplace_back(lines);
        lines += rows.back().size() + 1;
    }
    return rows;
}

std::string Trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    // For a space, "12" and a tab, first is 1 and last is 2, so two characters are taken from
    // index 1. Blanks inside the text stay.
    return s.substr(first, last - first + 1);
}

std::optional<std::int32_t> ParseInteger(const std::string &text)
{
    const std::string s = Trimmed(text);
    if (s.empty())
        return std::nullopt;
    // strtoll sets errno on overflow but never clears it, so an old value would make a good number
    // look bad.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // The whole text must be used up: "12x" stops at the x and is refused. "2147483648" fits a
    // long long but exceeds INT32_MAX, so it is refused as well instead of being cut down.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

std::optional<float> ParseReal(const std::string &text)
{
    const std::string s = Trimmed(text);
    if (s.empty())
        return std::nullopt;
    char *end = nullptr;
    const float v = std::strtof(s.c_str(), &end);
    if (*end != '\0')
        return std::nullopt;
    return v;
}

// The state of the template's controls while the dialog is open.
struct Controls {
    // Opening the dialog fills entries for the bound controls. The script can add entries for
    // unbound ones, which WriteBack never looks at.
    std::map<int, bool> on;  // radio buttons and check boxes
    std::map<int, std::string> text;
};

// A click on an automatic radio button: it is chosen and every other radio
// button of its group (from a WS_GROUP control up to the next) is not.
void ClickRadio(const DialogTemplate &t, Controls &c, int id)
{
    // Relies on Act having found the ID in the template. Take items 10 (group start), 11 and 12
    // (group start) with a click on 11: at is 1, first goes back to 0, last stops at 2, so 10 goes
    // off and 12 is untouched.
    std::size_t at = 0;
    while (at < t.items.size() && t.items[at].id != id)
        ++at;
    std::size_t first = at;
    while (first > 0 && !(t.items[first].style & StyleGroup))
        --first;
    // Starts one past the clicked button, because that button's own group style would otherwise
    // end the range at once.
    std::size_t last = at + 1;
    while (last < t.items.size() && !(t.items[last].style & StyleGroup))
        ++last;
    for (std::size_t i = first; i < last; ++i)
        if (IsRadio(t.items[i]))
            c.on[t.items[i].id] = false;
    c.on[id] = true;
}

void Act(const DialogTemplate &t, const DialogAnswer &answer, Controls &c, const std::string &name)
{
    // A step that does not fit its control is recorded as an error and skipped, and the remaining
    // steps still run.
    for (const auto &[id, text] : answer.typed) {
        const DialogItem *item = t.Item(id);
        if (!item || item->Kind() != ControlKind::Edit)
            Error(name + ": the script types into " + std::to_string(id) + ", which is no edit box");
        else
            c.text[id] = text;
    }
    if (answer.clickRadio) {
        const DialogItem *item = t.Item(*answer.clickRadio);
        if (!item || !IsRadio(*item))
            Error(name + ": the script clicks " + std::to_string(*answer.clickRadio) + ", which is no radio button");
        else
            ClickRadio(t, c, *answer.clickRadio);
    }
    for (int id : answer.toggle) {
        const DialogItem *item = t.Item(id);
        // An unbound check box has no entry yet, so it starts as unchecked. An ID listed twice is
        // flipped twice and ends where it began.
        if (!item || !IsCheckBox(*item))
            Error(name + ": the script toggles " + std::to_string(id) + ", which is no check box");
        else
            c.on[id] = !c.on[id];
    }
    const DialogItem *closer = t.Item(answer.closeWith);
    // Cancel is exempt because Escape closes a dialog even when the template has no such button.
    if (answer.closeWith != IdCancel && !(closer && IsPushButton(*closer)))
        Error(name + ": the script closes with " + std::to_string(answer.closeWith) + ", which is no push button");
}

// OK: every bound control's state goes into its variable.
void WriteBack(const Dialog &d, const Controls &c)
{
    // The at() lookups below depend on _XPDlog having made an entry for each bound control when it
    // opened the dialog; a binding without one would throw.
    for (const Binding &b : d.bindings) {
        auto *integer = static_cast<std::int32_t *>(b.var);
        switch (b.kind) {
        case BindKind::Radio:
            // Buttons of a group usually share one variable, and only the chosen one writes. With
            // values 0, 1 and 2 and the second button on, the variable becomes 1; with none on, it
            // keeps its old value.
            if (c.on.at(b.id))
                *integer = b.value;
            break;
        case BindKind::Check:
            *integer = c.on.at(b.id) ? 1 : 0;
            break;
        case BindKind::Edit: {
            const std::string &text = c.text.at(b.id);
            if (b.editType == EditInteger) {
                // Text that does not parse leaves the variable as it was and records an error,
                // while the other bindings are still written.
                if (const auto v = ParseInteger(text))
                    *integer = *v;
                else
                    Error(d.templateName + ": edit " + std::to_string(b.id) + " holds \"" + text +
                          "\", no 32-bit integer");
            } else {
                if (const auto v = ParseReal(text))
                    *static_cast<float *>(b.var) = *v;
                else
                    Error(d.templateName + ": edit " + std::to_string(b.id) + " holds \"" + text + "\", no real");
            }
            break;
        }
        case BindKind::List:
            *integer = -1;  // no row selected: the list box allows no selection
            break;
        }
    }
}

}  // namespace

void QueueDialogAnswer(DialogAnswer answer) { answers.push_back(std::move(answer)); }

const std::vector<DialogShown> &DialogsShown() { return shown; }

int DialogsDefined() { return static_cast<int>(dialogs.size()); }

int DialogsReleased()
{
    int n = 0;
    for (const auto &d : dialogs)
        n += d->released ? 1 : 0;
    return n;
}

std::vector<std::string> DialogErrors()
{
    // Works on a copy, so the "never released" lines are worked out afresh at each call and
    // disappear once the dialog is released.
    std::vector<std::string> out = errors;
    for (const auto &d : dialogs)
        if (!d->released)
            out.push_back("D" + std::to_string(d->number) + " " + d->templateName + ": never released");
    return out;
}

std::string RealText(float value)
{
    char buf[32];
    // Tries growing precision until the text reads back as the same float. For 0.25, one digit
    // gives "0.2", which differs, and two digits give "0.25". Nine significant digits are enough
    // for any finite float.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(buf, nullptr) == value)
            return buf;
    }
    return buf;  // a NaN: nine digits say all there is
}

void ResetDialogs()
{
    // Destroys the records, so handles from before the reset must not be used again. Numbering
    // restarts at D1, since numbers derive from the vector's size.
    dialogs.clear();
    answers.clear();
    shown.clear();
    errors.clear();
}

}  // namespace standin

using namespace standin;

extern "C" DlgHandle XPCALL DefDlg(const char *templateName, int a, int b, int c, int d, int e)
{
    Log("DefDlg", Args({templateName ? "\"" + std::string(templateName) + "\"" : "null", N(a), N(b), N(c), N(d), N(e)}));
    if (!templateName) {
        Error("DefDlg: no template name");
        return nullptr;
    }
    auto dlg = std::make_unique<Dialog>();
    // Records are removed only by a reset, so the size plus one is unique until then and follows
    // the order of definition.
    dlg->number = static_cast<int>(dialogs.size()) + 1;
    dlg->templateName = templateName;
    dialogs.push_back(std::move(dlg));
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
    return Bind(dlg, Binding{BindKind::List, "_LSTCTL", id, scratch, 0, 0, lines});
}

extern "C" int XPCALL _XPDlog(DlgHandle dlg, HINSTANCE module, int a)
{
    Log("_XPDlog", Args({HandleText(dlg), ModuleText(module), N(a)}));
    // Running does not consume the dialog: the same handle can be run again until RelDlg. All
    // refusals below return before an answer is taken from the queue or a DialogShown is added, so
    // a refused dialog does not shift the script.
    Dialog *d = Live(dlg, "_XPDlog");
    if (!d)
        return Refused;
    const std::vector<ResEntry> *resources = ResourcesOf(module);
    if (!resources) {
        Error("_XPDlog: module " + ModuleText(module) + " has no resources");
        return Refused;
    }
    const ResEntry *entry = FindResource(*resources, ResTypeDialog, d->templateName);
    if (!entry) {
        Error("_XPDlog: no dialog template " + d->templateName);
        return Refused;
    }
    std::string why;
    const auto t = ParseDialogEx(entry->data, &why);
    if (!t) {
        Error("_XPDlog: " + d->templateName + ": " + why);
        return Refused;
    }
    bool acceptable = true;
    // Acceptable stands on the left of && so that it runs for each binding. The other way round,
    // the first refusal would short-circuit the rest and hide their errors.
    for (const Binding &b : d->bindings)
        acceptable = Acceptable(*d, *t, b) && acceptable;
    if (!acceptable)
        return Refused;

    // The dialog opens: each bound control shows its variable.
    Controls controls;
    DialogShown record;
    record.templateName = d->templateName;
    record.title = t->title;
    for (const Binding &b : d->bindings) {
        // Formed for all kinds but dereferenced only where the variable is an integer. A real edit
        // goes through the float cast below, and a list's variable is not read on opening.
        const auto *integer = static_cast<const std::int32_t *>(b.var);
        switch (b.kind) {
        case BindKind::Radio:
            // A button shows chosen when the variable equals its own value: with the variable at 1
            // and buttons of values 0, 1 and 2, only the second is on.
            controls.on[b.id] = *integer == b.value;
            record.radioChosen[b.id] = controls.on[b.id];
            break;
        case BindKind::Check:
            controls.on[b.id] = *integer == b.value;
            record.checked[b.id] = controls.on[b.id];
            break;
        case BindKind::Edit:
            controls.text[b.id] =
                b.editType == EditInteger ? std::to_string(*integer) : RealText(*static_cast<const float *>(b.var));
            record.editText[b.id] = controls.text[b.id];
            break;
        case BindKind::List:
            record.listRows[b.id] = ListRows(b.lines);
            break;
        }
    }

    DialogAnswer answer;
    // Overrides the struct's default of 1, which would count as OK and write the controls back.
    answer.closeWith = IdCancel;  // Escape, when the script has nothing for this dialog
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    // Runs after the record has been filled, so DialogShown keeps what the user saw on opening,
    // not the result of the script.
    Act(*t, answer, controls, d->templateName);
    if (answer.closeWith == IdOk)
        WriteBack(*d, controls);
    record.closedWith = answer.closeWith;
    shown.push_back(std::move(record));
    return answer.closeWith;
}

extern "C" int XPCALL RelDlg(DlgHandle dlg)
{
    Log("RelDlg", HandleText(dlg));
    Dialog *d = Live(dlg, "RelDlg");
    if (!d)
        return 0;
    // A second RelDlg on the same handle no longer gets past Live: it records an error and returns
    // 0.
    d->released = true;
    return 1;
}
