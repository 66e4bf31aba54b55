// Scripted dialogs over the add-on's compiled dialog templates: the native
// platform's part of the dialog services (standin/core/dialog_records.h).
#include "standin/native/dialogs.h"

#include <cerrno>
#include <cstdlib>
#include <deque>

#include "standin/core/dialog_records.h"
#include "standin/core/platform.h"
#include "standin/native/resfile.h"
#include "standin/core/session.h"

namespace standin {
namespace {

std::deque<DialogAnswer> answers;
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

// The scripted user's acts, each control's variables written as soon as
// it changes.
void Act(const Dialog &d, const DialogTemplate &t, const DialogAnswer &answer, ControlState &c)
{
    const std::string &name = d.templateName;
    for (const auto &[id, text] : answer.typed) {
        const DialogItem *item = t.Item(id);
        if (!item || item->Kind() != ControlKind::Edit) {
            DialogFault(name + ": the script types into " + std::to_string(id) + ", which is no edit box");
            continue;
        }
        c.text[id] = text;
        WriteChanged(d, c, id);
    }
    if (answer.clickRadio) {
        const DialogItem *item = t.Item(*answer.clickRadio);
        if (!item || !IsRadio(*item)) {
            DialogFault(name + ": the script clicks " + std::to_string(*answer.clickRadio) +
                        ", which is no radio button");
        } else {
            ClickRadio(t, c, *answer.clickRadio);
            // the other buttons of the group went off with it
            for (const DialogItem &other : t.items)
                if (IsRadio(other))
                    WriteChanged(d, c, other.id);
        }
    }
    for (int id : answer.toggle) {
        const DialogItem *item = t.Item(id);
        if (!item || !IsCheckBox(*item)) {
            DialogFault(name + ": the script toggles " + std::to_string(id) + ", which is no check box");
            continue;
        }
        c.on[id] = !c.on[id];
        WriteChanged(d, c, id);
    }
    const DialogItem *closer = t.Item(answer.closeWith);
    if (answer.closeWith != IdCancel && !(closer && IsPushButton(*closer)))
        DialogFault(name + ": the script closes with " + std::to_string(answer.closeWith) +
                    ", which is no push button");
}

// What a click on this control does, from the add-on's templates: the
// scripted dialogs are told in advance which radio button is chosen and
// which check boxes change.
enum class ClickKind { Radio, Check, None };

ClickKind KindOfClick(int id)
{
    const auto entries = ReadResFile(EXPLODE_RES_FILE);
    if (!entries)
        return ClickKind::None;
    for (const auto &entry : *entries) {
        if (!entry.type.isOrdinal || entry.type.ordinal != ResTypeDialog)
            continue;
        const auto t = ParseDialogEx(entry.data);
        const DialogItem *item = t ? t->Item(id) : nullptr;
        if (item && IsRadio(*item))
            return ClickKind::Radio;
        if (item && IsCheckBox(*item))
            return ClickKind::Check;
    }
    return ClickKind::None;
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
    DialogAnswer answer;
    answer.closeWith = IdCancel;  // Escape, when the script has nothing for this dialog
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    Act(d, *t, answer, controls);
    if (answer.closeWith == IdOk)
        WriteBack(d, controls);
    return answer.closeWith;
}

void QueueDialogAnswer(DialogAnswer answer) { answers.push_back(std::move(answer)); }

// The steps as the scripted dialog takes them: the texts typed, the radio
// button clicked last, the check boxes clicked, the button pressed.
void QueueDialogSteps(const DialogAnswerSteps &steps)
{
    DialogAnswer answer;
    for (const DialogStep &step : steps) {
        switch (step.kind) {
        case DialogStep::Kind::Type: answer.typed[step.id] = step.text; break;
        case DialogStep::Kind::Click:
            switch (KindOfClick(step.id)) {
            case ClickKind::Radio: answer.clickRadio = step.id; break;
            case ClickKind::Check: answer.toggle.push_back(step.id); break;
            case ClickKind::None:
                DialogFault("the script clicks " + std::to_string(step.id) +
                            ", which is no radio button or check box of any template");
                break;
            }
            break;
        case DialogStep::Kind::Screenshot: break;  // no window is shown
        case DialogStep::Kind::Press: answer.closeWith = step.id; break;
        }
    }
    QueueDialogAnswer(answer);
}

void ResetDialogs()
{
    ForgetDialogs();
    answers.clear();
}

}  // namespace standin
