// The stand-in host's dialogs natively, its half of the dialog services
// (standin/core/dialog_records.h, standin/core/platform.h), with the user's
// part played by the script's steps.
//
// _XPDlog builds the dialog from the template of the name given to DefDlg,
// found among the compiled resources of the module it is handed (the
// add-on's handle, AddonModule(), leads to those of the build), and
// refuses to run (result -1) when the template is missing or the core
// refuses a binding, given what the template's control of its ID is. When
// the dialog opens it records what every bound control shows; then the
// core plays the scripted user's steps on the state of the controls, up to
// the press that closes it. Each act writes the changed control's bound
// variables at once, for OK and Cancel alike; OK (1) then writes every
// bound control back into its variable.
#include "standin/core/dialog_records.h"
#include "standin/core/platform.h"
#include "standin/native/resfile.h"
#include "standin/core/session.h"

namespace standin {
namespace {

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

// What the template's control of this ID is.
ControlRole RoleOf(const DialogTemplate &t, int id)
{
    const DialogItem *item = t.Item(id);
    if (!item)
        return ControlRole::Missing;
    if (IsRadio(*item))
        return ControlRole::Radio;
    if (IsCheckBox(*item))
        return ControlRole::Check;
    if (IsPushButton(*item))
        return ControlRole::Push;
    switch (item->Kind()) {
    case ControlKind::Edit: return ControlRole::Edit;
    case ControlKind::ListBox: return ControlRole::List;
    default: return ControlRole::Other;
    }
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

}  // namespace

// The template comes from the compiled resources that the add-on's module
// handle leads to.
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
    const auto roleOf = [&t](int id) { return RoleOf(*t, id); };
    const std::optional<DialogAnswerSteps> steps = OpenDialog(d, roleOf);
    if (!steps)
        return DialogRefused;

    // The scripted user acts on the state of the controls; each act writes
    // the changed control's variables at once.
    ControlState controls = StateOfVariables(d);
    opened = RecordOf(d, t->title, controls);
    DialogActs acts;
    acts.roleOf = roleOf;
    acts.type = [&](int id, const std::string &text) {
        controls.text[id] = text;
        WriteChanged(d, controls, id);
    };
    acts.click = [&](int id, ControlRole role) {
        if (role == ControlRole::Radio) {
            ClickRadio(*t, controls, id);
            // the other buttons of the group went off with it
            for (const DialogItem &other : t->items)
                if (IsRadio(other))
                    WriteChanged(d, controls, other.id);
        } else {
            controls.on[id] = !controls.on[id];
            WriteChanged(d, controls, id);
        }
    };
    acts.screenshot = [](const std::string &) { return std::string(); };  // no window is shown
    acts.press = [](int) { return true; };
    acts.escape = [] {};
    const int result = PlaySteps(d, *steps, acts);
    if (result == IdOk)
        WriteBack(d, controls);
    return result;
}

}  // namespace standin
