// The dialog services that do not depend on how a dialog is shown: DefDlg,
// the bindings, RelDlg and the frame of _XPDlog, over dialog records that
// live until ForgetDialogs, the records of the dialogs shown and the
// faults. The platform's dialogs build and run a dialog (RunDialog, see
// standin/core/dialog_records.h).
#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <memory>

#include "standin/core/calllog.h"
#include "standin/core/dialog_records.h"
#include "standin/core/session.h"

namespace standin {
namespace {

// A text list longer than this is taken to have lost its end mark.
constexpr std::size_t MaxListRows = 10000;

std::vector<std::unique_ptr<Dialog>> dialogs;
std::vector<DialogShown> shown;
std::vector<std::string> faults;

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
    DialogFault(std::string(service) + ": " + HandleText(dlg) + " is no dialog handle");
    return nullptr;
}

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

std::vector<std::string> DialogErrors()
{
    std::vector<std::string> out = faults;
    for (const auto &d : dialogs)
        if (!d->released)
            out.push_back("D" + std::to_string(d->number) + " " + d->templateName + ": never released");
    return out;
}

std::string RealText(float value)
{
    char buf[64];
    for (int digits = 1; digits <= 9; ++digits) {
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

std::string TrimBlanks(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::vector<std::string> TextListRows(const char *lines)
{
    std::vector<std::string> rows;
    while (lines && *lines != '\0' && rows.size() < MaxListRows) {
        rows.emplace_back(lines);
        lines += rows.back().size() + 1;
    }
    return rows;
}

bool BindingHonoured(const Dialog &d, const Binding &b, const std::string &misfit)
{
    const std::string where = b.service + std::string(" ") + std::to_string(b.id) + " in " + d.templateName;
    if (!misfit.empty()) {
        DialogFault("_XPDlog: " + where + ": " + misfit);
        return false;
    }
    if (b.kind == BindKind::Edit && b.editType != EditInteger && b.editType != EditReal) {
        DialogFault("_XPDlog: " + where + ": unknown edit type " + std::to_string(b.editType));
        return false;
    }
    if (!b.var) {
        DialogFault("_XPDlog: " + where + ": no variable");
        return false;
    }
    return true;
}

ControlState StateOfVariables(const Dialog &d)
{
    ControlState state;
    for (const Binding &b : d.bindings) {
        const auto *integer = static_cast<const std::int32_t *>(b.var);
        switch (b.kind) {
        case BindKind::Radio:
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

DialogShown RecordOf(const Dialog &d, const std::string &title, const ControlState &shown)
{
    DialogShown record;
    record.templateName = d.templateName;
    record.title = title;
    for (const Binding &b : d.bindings) {
        using K = ShownControl::Kind;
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
        if (now.on.at(b.id))
            *integer = b.value;
        break;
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
        if (report)
            *integer = -1;  // no row selected: the list box allows no selection
        break;
    }
}

}  // namespace

void WriteBack(const Dialog &d, const ControlState &now)
{
    for (const Binding &b : d.bindings)
        WriteBinding(d, b, now, true);
}

void WriteChanged(const Dialog &d, const ControlState &now, int id)
{
    for (const Binding &b : d.bindings)
        if (b.id == id)
            WriteBinding(d, b, now, false);
}

}  // namespace standin

using namespace standin;

extern "C" DlgHandle XPCALL DefDlg(const char *templateName, int a, int b, int c, int d, int e)
{
    Log("DefDlg", Args({templateName ? "\"" + std::string(templateName) + "\"" : "null", N(a), N(b), N(c), N(d), N(e)}));
    if (!templateName) {
        DialogFault("DefDlg: no template name");
        return nullptr;
    }
    auto dlg = std::make_unique<Dialog>();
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
    Dialog *d = Live(dlg, "_XPDlog");
    if (!d)
        return DialogRefused;
    std::optional<DialogShown> opened;
    const int result = RunDialog(*d, module, opened);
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
    d->released = true;
    return 1;
}
