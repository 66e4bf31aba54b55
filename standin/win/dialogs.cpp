// The stand-in host's dialogs on Windows, its half of the dialog services
// (standin/core/dialog_records.h, standin/core/platform.h):
// real Windows dialogs, with the user's part played by a script through
// the real controls.
//
// _XPDlog runs DialogBoxParamA with the module handle and the template
// name that the add-on gave, so the template comes from the module's own
// resources. When the dialog opens, the core checks every binding against
// what the real control of its ID is (from its window class Button, Edit
// or ListBox, and for a button its style); a binding it refuses ends the
// dialog at once with -1. Otherwise the next answer is taken, each control
// is set from its variable, and what the controls then show is read back
// from them and recorded. The core plays the answer's steps through the
// controls themselves (WM_SETTEXT into an edit box, BM_CLICK on a button),
// up to the press of the button that closes the dialog. From the
// controls' notifications (EN_CHANGE, BN_CLICKED) a changed control's
// bound variables are written at once, for OK and Cancel alike; OK then
// reads every bound control back into its variable.
//
// Beside the core's faults, this half has one of its own: a dialog still
// open after 20 s, which it ends.
#include <windows.h>

#include <optional>

#include "host/host.h"
#include "standin/core/dialog_records.h"
#include "standin/core/platform.h"
#include "standin/core/session.h"
#include "standin/win/loader.h"
#include "standin/win/png.h"

namespace standin {
namespace {

// One run of _XPDlog, handed to the dialog procedure.
struct Running {
    Dialog *dialog;
    DialogAnswerSteps steps;
    DialogShown record;
    bool opened = false;  // the bindings held and the record was taken
    bool refused = false;
    bool ended = false;
};

// Started in WM_INITDIALOG: the steps run at its first tick that finds the
// dialog shown. A modal dialog is shown once its queue first runs empty,
// and a timer ticks only when nothing else waits, painting included.
constexpr UINT_PTR StepsTimer = 2;
constexpr UINT StepsTickMs = 20;
// a dialog that the steps fail to close is ended after this long
constexpr UINT_PTR WatchdogTimer = 1;
constexpr UINT WatchdogMs = 20000;

// -- the real controls ----------------------------------------------------

bool HasClass(HWND control, const char *name)
{
    char cls[64];
    return GetClassNameA(control, cls, sizeof cls) > 0 && lstrcmpiA(cls, name) == 0;
}

LONG ButtonType(HWND control) { return GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK; }

bool IsRadio(HWND c)
{
    return c && HasClass(c, "Button") && (ButtonType(c) == BS_RADIOBUTTON || ButtonType(c) == BS_AUTORADIOBUTTON);
}

bool IsCheckBox(HWND c)
{
    const LONG t = c && HasClass(c, "Button") ? ButtonType(c) : -1;
    return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE;
}

bool IsPushButton(HWND c)
{
    return c && HasClass(c, "Button") && (ButtonType(c) == BS_PUSHBUTTON || ButtonType(c) == BS_DEFPUSHBUTTON);
}

bool IsEdit(HWND c) { return c && HasClass(c, "Edit"); }
bool IsListBox(HWND c) { return c && HasClass(c, "ListBox"); }

// What the dialog's control of this ID is.
ControlRole RoleOf(HWND hwnd, int id)
{
    const HWND c = GetDlgItem(hwnd, id);
    if (!c)
        return ControlRole::Missing;
    if (IsRadio(c))
        return ControlRole::Radio;
    if (IsCheckBox(c))
        return ControlRole::Check;
    if (IsPushButton(c))
        return ControlRole::Push;
    if (IsEdit(c))
        return ControlRole::Edit;
    if (IsListBox(c))
        return ControlRole::List;
    return ControlRole::Other;
}

std::string WindowText(HWND c)
{
    const int n = GetWindowTextLengthA(c);
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(c, text.data(), n + 1)));
    return text;
}

std::vector<std::string> ListBoxRows(HWND c)
{
    std::vector<std::string> rows;
    const LRESULT count = SendMessageA(c, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT n = SendMessageA(c, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        std::string row(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, '\0');
        const LRESULT got = SendMessageA(c, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(row.data()));
        row.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        rows.push_back(row);
    }
    return rows;
}

bool Checked(HWND c) { return SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// The bound controls are made to show `state`.
void SetControls(HWND hwnd, const Dialog &d, const ControlState &state)
{
    for (const Binding &b : d.bindings) {
        const HWND c = GetDlgItem(hwnd, b.id);
        switch (b.kind) {
        case BindKind::Radio:
        case BindKind::Check:
            SendMessageA(c, BM_SETCHECK, state.on.at(b.id) ? BST_CHECKED : BST_UNCHECKED, 0);
            break;
        case BindKind::Edit: SetWindowTextA(c, state.text.at(b.id).c_str()); break;
        case BindKind::List:
            SendMessageA(c, LB_RESETCONTENT, 0, 0);
            for (const auto &row : state.rows.at(b.id))
                SendMessageA(c, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
            break;
        }
    }
}

// What the bound controls show, read back from them.
ControlState ReadControls(HWND hwnd, const Dialog &d)
{
    ControlState state;
    for (const Binding &b : d.bindings) {
        const HWND c = GetDlgItem(hwnd, b.id);
        switch (b.kind) {
        case BindKind::Radio:
        case BindKind::Check: state.on[b.id] = Checked(c); break;
        case BindKind::Edit: state.text[b.id] = WindowText(c); break;
        case BindKind::List: state.rows[b.id] = ListBoxRows(c); break;
        }
    }
    return state;
}

// The steps play through the real controls: a text typed with WM_SETTEXT,
// a click and a press with BM_CLICK, whose notifications write the
// variables and close the dialog (DialogProc). A dialog the steps refuse
// is ended with -1.
void RunSteps(HWND hwnd, Running &r)
{
    DialogActs acts;
    acts.roleOf = [hwnd](int id) { return RoleOf(hwnd, id); };
    acts.type = [hwnd](int id, const std::string &text) {
        SendMessageA(GetDlgItem(hwnd, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    };
    acts.click = [hwnd](int id, ControlRole) { SendMessageA(GetDlgItem(hwnd, id), BM_CLICK, 0, 0); };
    acts.screenshot = [hwnd](const std::string &file) {
        std::string why;
        return win::WriteWindowPng(hwnd, file, &why) ? std::string() : why;
    };
    acts.press = [hwnd, &r](int id) {
        SendMessageA(GetDlgItem(hwnd, id), BM_CLICK, 0, 0);
        return r.ended;
    };
    acts.escape = [hwnd] { SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); };
    if (PlaySteps(*r.dialog, r.steps, acts) == DialogRefused && !r.ended) {
        r.ended = true;
        KillTimer(hwnd, WatchdogTimer);
        EndDialog(hwnd, DialogRefused);
    }
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *r = reinterpret_cast<Running *>(GetWindowLongPtrA(hwnd, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        r = reinterpret_cast<Running *>(lParam);
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        const Dialog &d = *r->dialog;
        std::optional<DialogAnswerSteps> steps = OpenDialog(d, [hwnd](int id) { return RoleOf(hwnd, id); });
        if (!steps) {
            r->refused = true;
            EndDialog(hwnd, DialogRefused);
            return TRUE;
        }
        r->steps = std::move(*steps);
        SetControls(hwnd, d, StateOfVariables(d));
        r->record = RecordOf(d, WindowText(hwnd), ReadControls(hwnd, d));
        r->opened = true;
        SetTimer(hwnd, WatchdogTimer, WatchdogMs, nullptr);
        SetTimer(hwnd, StepsTimer, StepsTickMs, nullptr);
        return TRUE;
    }
    case WM_COMMAND: {
        if (!r)
            return FALSE;
        const int id = LOWORD(wParam);
        const HWND c = GetDlgItem(hwnd, id);
        // A bound control that changes writes its variables at once, as a
        // real dialog may; not while WM_INITDIALOG fills the controls.
        if (r->opened && !r->ended && c && (HIWORD(wParam) == EN_CHANGE || IsRadio(c) || IsCheckBox(c))) {
            if (HIWORD(wParam) == EN_CHANGE) {
                WriteChanged(*r->dialog, ReadControls(hwnd, *r->dialog), id);
            } else if (HIWORD(wParam) == BN_CLICKED) {
                // a click on a radio button turns the others of its group off
                const ControlState now = ReadControls(hwnd, *r->dialog);
                for (const Binding &b : r->dialog->bindings)
                    if (b.kind == BindKind::Radio || b.kind == BindKind::Check)
                        WriteChanged(*r->dialog, now, b.id);
            }
            return FALSE;
        }
        if (HIWORD(wParam) != BN_CLICKED)
            return FALSE;
        // push buttons close the dialog; so do Enter and Escape where no
        // control has their ID
        if (c ? !IsPushButton(c) : (id != IDOK && id != IDCANCEL))
            return FALSE;
        if (id == IDOK)
            WriteBack(*r->dialog, ReadControls(hwnd, *r->dialog));
        r->ended = true;
        KillTimer(hwnd, WatchdogTimer);
        KillTimer(hwnd, StepsTimer);
        EndDialog(hwnd, id);
        return TRUE;
    }
    case WM_TIMER:
        if (!r)
            return FALSE;
        if (wParam == StepsTimer) {
            if (!IsWindowVisible(hwnd))
                return TRUE;
            KillTimer(hwnd, StepsTimer);
            if (!r->ended)
                RunSteps(hwnd, *r);
            return TRUE;
        }
        if (wParam != WatchdogTimer)
            return FALSE;
        DialogFault(r->dialog->templateName + ": still open after " + std::to_string(WatchdogMs / 1000) + " s");
        r->ended = true;
        KillTimer(hwnd, WatchdogTimer);
        KillTimer(hwnd, StepsTimer);
        EndDialog(hwnd, DialogRefused);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

// The dialog is made from the module's own resources; the user's part is
// taken when it opens.
int RunDialog(Dialog &d, HINSTANCE module, std::optional<DialogShown> &opened)
{
    Running run{&d, {}, {}, false, false, false};
    const INT_PTR result =
        DialogBoxParamA(module, d.templateName.c_str(), nullptr, DialogProc, reinterpret_cast<LPARAM>(&run));
    if (result == -1 && !run.refused && !run.opened) {
        DialogFault(win::LastErrorText("_XPDlog: no dialog " + d.templateName + " could be made from module " +
                                       ModuleText(module)));
        return DialogRefused;
    }
    if (run.refused)
        return DialogRefused;
    opened = std::move(run.record);
    return static_cast<int>(result);
}

}  // namespace standin

