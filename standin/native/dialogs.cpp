// The stand-in host's dialogs natively, its half of the dialog services
// (standin/core/dialog_records.h, standin/core/platform.h), with the user's
// part played by the script's steps.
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
#include <cerrno>
#include <cstdlib>
#include <deque>

#include "standin/core/dialog_records.h"
#include "standin/core/platform.h"
#include "standin/native/resfile.h"
#include "standin/core/session.h"

namespace standin {
namespace {

std::deque<DialogAnswerSteps> answers;
std::map<std::string, std::vector<ResEntry>> resourceCache;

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
            DialogFault("_XPDlog: " + why);
            return nullptr;
        }
        it = resourceCache.emplace(path, std::move(*entries)).first;
    }
    return &it->second;
}

bool IsRadio(const DialogItem &item)
{
    const ButtonKind b = ButtonKindOfStyle(item.style);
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

// What is wrong with the template's control for the binding; "" if nothing.
std::string Misfit(const DialogTemplate &t, const Binding &b)
{
    const DialogItem *item = t.Item(b.id);
    if (!item)
        return "the template has no such control";
    bool fits = false;
    switch (b.kind) {
    case BindKind::Radio: fits = IsRadio(*item); break;
    case BindKind::Check: fits = IsCheckBox(*item); break;
    case BindKind::Edit: fits = item->Kind() == ControlKind::Edit; break;
    case BindKind::List: fits = item->Kind() == ControlKind::ListBox; break;
    }
    return fits ? "" : std::string("the control is not ") + KindText(b.kind);
}

// A click on an automatic radio button: it is chosen and every other radio
// button of its group (from a WS_GROUP control up to the next) is not.
void ClickRadio(const DialogTemplate &t, ControlState &c, int id)
{
    std::size_t at = 0;
    while (at < t.items.size() && t.items[at].id != id)
        ++at;
    std::size_t first = at;
    while (first > 0 && !(t.items[first].style & StyleGroup))
        --first;
    std::size_t last = at + 1;
    while (last < t.items.size() && !(t.items[last].style & StyleGroup))
        ++last;
    for (std::size_t i = first; i < last; ++i)
        if (IsRadio(t.items[i]))
            c.on[t.items[i].id] = false;
    c.on[id] = true;
}

// The scripted user's steps, in order, each control's variables written as
// soon as it changes. Returns the button pressed, Cancel where there are
// no steps (as Escape closes the dialog), or -1 where the steps cannot
// close it.
int Act(const Dialog &d, const DialogTemplate &t, const DialogAnswerSteps &steps, ControlState &c)
{
    const std::string &name = d.templateName;
    if (steps.empty())
        return IdCancel;
    for (const DialogStep &step : steps) {
        const DialogItem *item = t.Item(step.id);
        const std::string id = std::to_string(step.id);
        switch (step.kind) {
        case DialogStep::Kind::Type:
            if (!item || item->Kind() != ControlKind::Edit) {
                DialogFault(name + ": the script types into " + id + ", which is no edit box");
                break;
            }
            c.text[step.id] = step.text;
            WriteChanged(d, c, step.id);
            break;
        case DialogStep::Kind::Click:
            if (item && IsRadio(*item)) {
                ClickRadio(t, c, step.id);
                // the other buttons of the group went off with it
                for (const DialogItem &other : t.items)
                    if (IsRadio(other))
                        WriteChanged(d, c, other.id);
            } else if (item && IsCheckBox(*item)) {
                c.on[step.id] = !c.on[step.id];
                WriteChanged(d, c, step.id);
            } else {
                DialogFault(name + ": the script clicks " + id + ", which is no radio button or check box");
            }
            break;
        case DialogStep::Kind::Screenshot: break;  // no window is shown
        case DialogStep::Kind::Press:
            if (!item || !IsPushButton(*item)) {
                DialogFault(name + ": the script presses " + id + ", which is no push button");
                return DialogRefused;
            }
            return step.id;
        }
    }
    DialogFault(name + ": the script's steps end without a press");
    return DialogRefused;
}

}  // namespace

// The C library's reading: strtoll and strtof, after the blanks around the
// number are dropped.
std::optional<std::int32_t> ReadInteger(const std::string &text)
{
    const std::string s = TrimBlanks(text);
    if (s.empty())
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

std::optional<float> ReadReal(const std::string &text)
{
    const std::string s = TrimBlanks(text);
    if (s.empty())
        return std::nullopt;
    char *end = nullptr;
    const float v = std::strtof(s.c_str(), &end);
    if (*end != '\0')
        return std::nullopt;
    return v;
}

// The template comes from the compiled resources that the add-on's module
// handle leads to; the scripted user acts on the state of its controls. A
// dialog that cannot run leaves its answer to the next one.
int RunDialog(Dialog &d, HINSTANCE module, std::optional<DialogShown> &opened)
{
    const std::vector<ResEntry> *resources = ResourcesOf(module);
    if (!resources) {
        DialogFault("_XPDlog: module " + ModuleText(module) + " has no resources");
        return DialogRefused;
    }
    const ResEntry *entry = FindResource(*resources, ResTypeDialog, d.templateName);
    if (!entry) {
        DialogFault("_XPDlog: no dialog template " + d.templateName);
        return DialogRefused;
    }
    std::string why;
    const auto t = ParseDialogEx(entry->data, &why);
    if (!t) {
        DialogFault("_XPDlog: " + d.templateName + ": " + why);
        return DialogRefused;
    }
    bool acceptable = true;
    for (const Binding &b : d.bindings)
        acceptable = BindingHonoured(d, b, Misfit(*t, b)) && acceptable;
    if (!acceptable)
        return DialogRefused;

    ControlState controls = StateOfVariables(d);
    opened = RecordOf(d, t->title, controls);
    DialogAnswerSteps steps;
    if (!answers.empty()) {
        steps = answers.front();
        answers.pop_front();
    }
    const int result = Act(d, *t, steps, controls);
    if (result == IdOk)
        WriteBack(d, controls);
    return result;
}

void QueueDialogSteps(const DialogAnswerSteps &steps) { answers.push_back(steps); }

void ResetDialogs()
{
    ForgetDialogs();
    answers.clear();
}

}  // namespace standin
