// Real dialogs for the add-on. A dialog handle is the address of a record
// that lives as long as the program, so a handle used after RelDlg is
// still recognised as that dialog's.
#include "standin/win/dialogs_win.h"

#include <windows.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>

#include "host/host.h"
#include "standin/calllog.h"
#include "standin/session.h"
#include "standin/win/loader.h"
#include "standin/win/png.h"

namespace standin::win {
namespace {

// Gives the add-on modal Windows dialogs and plays the user's part in them from queued steps. A
// dialog record is defined first, then collects bindings between control IDs and the add-on's
// variables; only when it is run does a real window exist, and then the dialog procedure checks
// the bindings, fills the controls, records what they show and starts a timer that plays the
// steps. OK copies the controls back into the variables. Records, queued answers, shown dialogs
// and faults are kept in file-level lists without a lock, so all calls have to come from one
// thread.
enum class BindKind { Radio, Check, Edit, List };

// The pointers in a binding are the add-on's own and are not copied from, so what they point to
// must stay alive until _XPDlog has returned.
struct Binding {
    BindKind kind;
    const char *service;
    int id;
    // Read and written as a 32-bit integer, except for an edit box of type 9, where it is a float.
    void *var;
    int value;     // radio: the button's value; check: the checked value
    int editType;  // edit: 3 integer, 9 real
    // list: zero-terminated strings one after another, ended by an empty one
    const char *lines;
};

struct Dialog {
    // Counts from 1 in order of creation; logs and faults name the dialog by it, as in D1.
    int number;
    std::string templateName;
    std::vector<Binding> bindings;
    bool released = false;
};

// One run of _XPDlog, handed to the dialog procedure.
struct Running {
    Dialog *dialog;
    DialogAnswerSteps steps;
    // Filled once the bindings have passed; an empty templateName in it tells _XPDlog that the
    // dialog never got that far.
    ShownDialog record;
    // Tells a dialog ended over its bindings from one that Windows could not create, as both give
    // -1.
    bool refused = false;
    // Set by the dialog procedure when it closes the dialog; RunSteps reads it after a press to
    // learn whether the click worked.
    bool ended = false;
};

constexpr int EditInteger = 3;
constexpr int EditReal = 9;
// The same value that DialogBoxParamA returns on failure, so _XPDlog needs the Running record to
// tell the cases apart.
constexpr int Refused = -1;
// Bounds the walk through a list whose closing empty string does not come.
constexpr std::size_t MaxListRows = 10000;
// Started in WM_INITDIALOG: the steps run at its first tick that finds the
// dialog shown. A modal dialog is shown once its queue first runs empty,
// and a timer ticks only when nothing else waits, painting included.
constexpr UINT_PTR StepsTimer = 2;
constexpr UINT StepsTickMs = 20;
// a dialog that the steps fail to close is ended after this long
constexpr UINT_PTR WatchdogTimer = 1;
constexpr UINT WatchdogMs = 20000;

// Held by pointer because a record's address is its handle: the vector may move its elements as it
// grows, but the records stay where they are. None is removed, which also keeps the numbers
// unique.
std::vector<std::unique_ptr<Dialog>> dialogs;
// One entry per dialog, taken from the front in the order the answers were queued.
std::deque<DialogAnswerSteps> queued;
std::vector<ShownDialog> shown;
std::vector<std::string> faults;

void Fault(const std::string &text) { faults.push_back(text); }

// The handle is only compared with known addresses and not dereferenced, so any value the add-on
// passes can be put into the log.
std::string HandleText(DlgHandle dlg)
{
    for (const auto &d : dialogs)
        if (d.get() == dlg)
            return "D" + std::to_string(d->number);
    return dlg ? AddressText(dlg) : "null";
}

std::string PtrText(const void *p, const char *what) { return p ? what : "null"; }

std::string ModuleText(HINSTANCE module)
{
    if (!module)
        return "null";
    return module == AddonModule() ? "addon" : AddressText(module);
}

// Finds the record of a handle by comparing addresses. A released or unknown handle, null
// included, records a fault under the service's name and gives null, so callers only have to
// return their failure value.
Dialog *Live(DlgHandle dlg, const char *service)
{
    for (const auto &d : dialogs) {
        if (d.get() != dlg)
            continue;
        if (d->released) {
            Fault(std::string(service) + ": D" + std::to_string(d->number) + " used after RelDlg");
            return nullptr;
        }
        return d.get();
    }
    Fault(std::string(service) + ": " + HandleText(dlg) + " is no dialog handle");
    return nullptr;
}

// Only the handle is checked here. Whether the control exists and fits can be told only when the
// window is there, so Acceptable does that as the dialog opens.
int Bind(DlgHandle dlg, Binding binding)
{
    Dialog *d = Live(dlg, binding.service);
    if (!d)
        return 0;
    d->bindings.push_back(binding);
    return 1;
}

// -- the real controls ----------------------------------------------------

bool HasClass(HWND control, const char *name)
{
    char cls[64];
    return GetClassNameA(control, cls, sizeof cls) > 0 && lstrcmpiA(cls, name) == 0;
}

// The button types are numbers in the low bits of the style and not separate flags:
// BS_AUTORADIOBUTTON is 9 and shares a bit with BS_DEFPUSHBUTTON, which is 1. They must be masked
// and compared whole.
LONG ButtonType(HWND control) { return GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK; }

bool IsRadio(HWND c)
{
    return c && HasClass(c, "Button") && (ButtonType(c) == BS_RADIOBUTTON || ButtonType(c) == BS_AUTORADIOBUTTON);
}

bool IsCheckBox(HWND c)
{
    // The masked type is 0 to 15, so -1 matches none of the constants below.
    const LONG t = c && HasClass(c, "Button") ? ButtonType(c) : -1;
    return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE;
}

bool IsPushButton(HWND c)
{
    // Both styles count, because the dialog manager moves the default style between push buttons
    // as the focus moves.
    return c && HasClass(c, "Button") && (ButtonType(c) == BS_PUSHBUTTON || ButtonType(c) == BS_DEFPUSHBUTTON);
}

bool IsEdit(HWND c) { return c && HasClass(c, "Edit"); }
bool IsListBox(HWND c) { return c && HasClass(c, "ListBox"); }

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

std::string ClassText(HWND c)
{
    char cls[64] = "";
    GetClassNameA(c, cls, sizeof cls);
    return std::string(cls) + " of style " + AddressText(reinterpret_cast<const void *>(
                                                 static_cast<std::uintptr_t>(GetWindowLongA(c, GWL_STYLE))));
}

// A binding the dialog can honour: its control exists and is of its kind.
bool Acceptable(HWND hwnd, const Dialog &d, const Binding &b)
{
    const std::string where = b.service + std::string(" ") + std::to_string(b.id) + " in " + d.templateName;
    const HWND c = GetDlgItem(hwnd, b.id);
    if (!c) {
        Fault("_XPDlog: " + where + ": the dialog has no such control");
        return false;
    }
    bool fits = false;
    switch (b.kind) {
    case BindKind::Radio: fits = IsRadio(c); break;
    case BindKind::Check: fits = IsCheckBox(c); break;
    case BindKind::Edit: fits = IsEdit(c); break;
    case BindKind::List: fits = IsListBox(c); break;
    }
    if (!fits) {
        Fault("_XPDlog: " + where + ": the control, a " + ClassText(c) + ", is not " + WantedKind(b.kind));
        return false;
    }
    // Only edit boxes are tested, since the other kinds are bound with type 0.
    if (b.kind == BindKind::Edit && b.editType != EditInteger && b.editType != EditReal) {
        Fault("_XPDlog: " + where + ": unknown edit type " + std::to_string(b.editType));
        return false;
    }
    // SetControls and WriteBack go through this pointer without a test of their own. A list needs
    // it too, because OK writes -1 there.
    if (!b.var) {
        Fault("_XPDlog: " + where + ": no variable");
        return false;
    }
    return true;
}

std::string WindowText(HWND c)
{
    // The length leaves out the closing zero, hence the extra byte, and it may be larger than the
    // real text, so the string is cut to what was copied. "abc" needs 4 bytes and ends with 3.
    const int n = GetWindowTextLengthA(c);
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(c, text.data(), n + 1)));
    return text;
}

std::vector<std::string> ListBoxRows(HWND c)
{
    std::vector<std::string> rows;
    // An error is a negative count, which leaves the loop unentered and gives no rows.
    const LRESULT count = SendMessageA(c, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT n = SendMessageA(c, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        std::string row(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, '\0');
        const LRESULT got = SendMessageA(c, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(row.data()));
        // A row that cannot be read stays as an empty string, so the rows after it keep their
        // numbers.
        row.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> TextListRows(const char *lines)
{
    std::vector<std::string> rows;
    // For "ab", "c" and the closing empty string, the pointer moves 3 bytes, then 2, and stops at
    // the zero. A null pointer gives no rows, and an empty row cannot occur inside a list.
    while (lines && *lines != '\0' && rows.size() < MaxListRows) {
        rows.emplace_back(lines);
        lines += rows.back().size() + 1;
    }
    return rows;
}

// The third state of a three-state box counts as not checked.
bool Checked(HWND c) { return SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Each bound control shows its variable.
void SetControls(HWND hwnd, const Dialog &d)
{
    for (const Binding &b : d.bindings) {
        const HWND c = GetDlgItem(hwnd, b.id);
        // The cast is made for every kind, but the pointer is followed only where the variable is
        // an integer; a real is read through its own cast below.
        const auto *integer = static_cast<const std::int32_t *>(b.var);
        switch (b.kind) {
        case BindKind::Radio:
        case BindKind::Check:
            // Radio buttons of a group share one variable and differ in value: with 2 in the
            // variable and buttons of values 1, 2 and 3, only the second is set. A value that no
            // button has leaves them all off.
            SendMessageA(c, BM_SETCHECK, *integer == b.value ? BST_CHECKED : BST_UNCHECKED, 0);
            break;
        case BindKind::Edit:
            SetWindowTextA(c, (b.editType == EditInteger ? std::to_string(*integer)
                                                          : RealText(*static_cast<const float *>(b.var)))
                                  .c_str());
            break;
        case BindKind::List:
            // Rows that the control may already hold are cleared, so that it shows the bound lines
            // alone.
            SendMessageA(c, LB_RESETCONTENT, 0, 0);
            for (const auto &row : TextListRows(b.lines))
                SendMessageA(c, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
            break;
        }
    }
}

// What the bound controls show, read back from them, by control ID.
void RecordShown(HWND hwnd, Running &r)
{
    // Besides naming the dialog, this marks the record as taken; _XPDlog tests it for empty.
    r.record.templateName = r.dialog->templateName;
    r.record.title = WindowText(hwnd);
    for (const Binding &b : r.dialog->bindings) {
        const HWND c = GetDlgItem(hwnd, b.id);
        ShownControl s;
        s.id = b.id;
        switch (b.kind) {
        case BindKind::Radio:
            s.kind = ShownControl::Kind::Radio;
            s.on = Checked(c);
            break;
        case BindKind::Check:
            s.kind = ShownControl::Kind::Check;
            s.on = Checked(c);
            break;
        case BindKind::Edit:
            s.kind = ShownControl::Kind::Edit;
            s.text = WindowText(c);
            break;
        case BindKind::List:
            s.kind = ShownControl::Kind::List;
            s.rows = ListBoxRows(c);
            break;
        }
        // Keeps the controls sorted by ID whatever the order of binding; equal IDs stay in binding
        // order, so 5, 2, 5 becomes 2, 5, 5.
        auto at = r.record.controls.begin();
        while (at != r.record.controls.end() && at->id <= s.id)
            ++at;
        r.record.controls.insert(at, s);
    }
}

std::string Trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::optional<std::int32_t> ParseInteger(const std::string &text)
{
    const std::string s = Trimmed(text);
    std::int32_t v = 0;
    // from_chars accepts no plus sign, so one is stepped over. A lone "+" is left in place and
    // refused.
    const char *first = s.data() + (s.size() > 1 && s[0] == '+' ? 1 : 0);
    // The whole text must be used up and fit: " +12 " gives 12, while "12a" and 3000000000 give
    // nothing.
    const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::optional<float> ParseReal(const std::string &text)
{
    const std::string s = Trimmed(text);
    float v = 0;
    const char *first = s.data() + (s.size() > 1 && s[0] == '+' ? 1 : 0);
    // Reading does not depend on the locale: "1.5e2" is 150, and "1,5" stops at the comma and is
    // refused.
    const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// OK: every bound control's state goes into its variable.
void WriteBack(HWND hwnd, const Dialog &d)
{
    for (const Binding &b : d.bindings) {
        const HWND c = GetDlgItem(hwnd, b.id);
        auto *integer = static_cast<std::int32_t *>(b.var);
        switch (b.kind) {
        case BindKind::Radio:
            // Only the button that is on writes its value. The others must not touch the shared
            // variable, and with none on it keeps what it had.
            if (Checked(c))
                *integer = b.value;
            break;
        case BindKind::Check: *integer = Checked(c) ? 1 : 0; break;
        case BindKind::Edit: {
            const std::string text = WindowText(c);
            if (b.editType == EditInteger) {
                // Text that is no number leaves the variable unchanged and records a fault; the
                // dialog still closes with OK.
                if (const auto v = ParseInteger(text))
                    *integer = *v;
                else
                    Fault(d.templateName + ": edit " + std::to_string(b.id) + " holds \"" + text +
                          "\", no 32-bit integer");
            } else {
                if (const auto v = ParseReal(text))
                    *static_cast<float *>(b.var) = *v;
                else
                    Fault(d.templateName + ": edit " + std::to_string(b.id) + " holds \"" + text + "\", no real");
            }
            break;
        }
        case BindKind::List:
            *integer = -1;  // no row selected: the list box allows no selection
            break;
        }
    }
}

// The dialog as it is on the screen, frame and caption included, into a
// 32-bit top-down DIB, then as RGB rows into a PNG.
bool Screenshot(HWND hwnd, const std::string &path, std::string *why)
{
    // The caption drawn active, as it is while the user works in the
    // dialog: no window manager runs on a virtual display to activate it.
    SendMessageA(hwnd, WM_NCACTIVATE, TRUE, 0);
    // RDW_UPDATENOW makes the window and its controls paint before the call returns, so the copy
    // below does not catch an unpainted dialog.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT rect;
    GetWindowRect(hwnd, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) {
        *why = "the dialog has no size";
        return false;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory, the order in which the rows are handed
    // to WritePng.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap != nullptr;
    if (ok) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // The window's own device context starts at the corner of its frame, so copying from 0,0
        // takes in the caption; a client context would leave it out.
        HDC window = GetWindowDC(hwnd);
        ok = BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY) != FALSE;
        ReleaseDC(hwnd, window);
        // GDI may still hold the copy in its batch; it has to be carried out before the bits are
        // read directly.
        GdiFlush();
        // A bitmap that is still selected into a device context cannot be deleted, so the old one
        // goes back first.
        SelectObject(memory, old);
    }
    std::vector<std::uint8_t> rgb;
    if (ok) {
        const auto *bgra = static_cast<const std::uint8_t *>(bits);
        rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        // Pixels of 32 bits need no padding at the row ends, so pixel i starts at byte 4 * i for
        // any width. They lie as blue, green, red and an unused byte, and are turned into red,
        // green, blue.
        for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
            rgb[3 * i] = bgra[4 * i + 2];
            rgb[3 * i + 1] = bgra[4 * i + 1];
            rgb[3 * i + 2] = bgra[4 * i];
        }
    }
    // The memory behind bits belongs to the bitmap and goes with it; the pixels were copied out
    // above.
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!ok) {
        *why = LastErrorText("the dialog could not be drawn into a bitmap");
        return false;
    }
    if (!WritePng(path, width, height, rgb)) {
        *why = path + " cannot be written";
        return false;
    }
    return true;
}

void RunSteps(HWND hwnd, Running &r)
{
    const std::string name = r.dialog->templateName;
    // With no answer left the dialog is cancelled through the same message that Escape sends, so
    // no variable is written.
    if (r.steps.empty()) {
        SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return;
    }
    // A type, click or screenshot that fails records a fault and the next step still runs. A press
    // ends the steps, and without one the dialog stays open until the watchdog ends it.
    for (const DialogStep &step : r.steps) {
        const HWND c = GetDlgItem(hwnd, step.id);
        switch (step.kind) {
        case DialogStep::Kind::Type:
            if (!IsEdit(c))
                Fault(name + ": the script types into " + std::to_string(step.id) + ", which is no edit box");
            else
                SendMessageA(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(step.text.c_str()));
            break;
        case DialogStep::Kind::Click:
            if (!IsRadio(c) && !IsCheckBox(c))
                Fault(name + ": the script clicks " + std::to_string(step.id) +
                      ", which is no radio button or check box");
            else
                SendMessageA(c, BM_CLICK, 0, 0);
            break;
        case DialogStep::Kind::Screenshot: {
            std::string why;
            if (!Screenshot(hwnd, step.text, &why))
                Fault(name + ": screenshot " + step.text + ": " + why);
            break;
        }
        case DialogStep::Kind::Press:
            if (!IsPushButton(c)) {
                Fault(name + ": the script presses " + std::to_string(step.id) + ", which is no push button");
                // The dialog had opened properly, so refused stays false: _XPDlog returns -1 but
                // still adds the record, closed with -1.
                EndDialog(hwnd, Refused);
                return;
            }
            // SendMessageA returns only after the button has notified DialogProc, so r.ended
            // already tells whether this press closed the dialog.
            SendMessageA(c, BM_CLICK, 0, 0);
            if (!r.ended) {
                Fault(name + ": pressing " + std::to_string(step.id) + " did not close the dialog");
                EndDialog(hwnd, Refused);
            }
            return;
        }
    }
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_INITDIALOG has stored the pointer. Windows sends some messages, such as
    // WM_SETFONT, before that, so the other cases test it.
    auto *r = reinterpret_cast<Running *>(GetWindowLongPtrA(hwnd, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        r = reinterpret_cast<Running *>(lParam);
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        bool acceptable = true;
        // Acceptable stands before the && so that it runs for every binding, and one opening
        // reports all the bad ones instead of the first alone.
        for (const Binding &b : r->dialog->bindings)
            acceptable = Acceptable(hwnd, *r->dialog, b) && acceptable;
        if (!acceptable) {
            r->refused = true;
            // A dialog ended while it is being initialised is not shown at all.
            EndDialog(hwnd, Refused);
            return TRUE;
        }
        SetControls(hwnd, *r->dialog);
        // Read after the controls are filled and before any step runs, so the record holds what
        // the dialog showed as it opened.
        RecordShown(hwnd, *r);
        SetTimer(hwnd, WatchdogTimer, WatchdogMs, nullptr);
        SetTimer(hwnd, StepsTimer, StepsTickMs, nullptr);
        return TRUE;
    }
    case WM_COMMAND: {
        // Enter and Escape arrive with 0 in the high word, which equals BN_CLICKED, so they pass
        // this test like a click.
        if (!r || HIWORD(wParam) != BN_CLICKED)
            return FALSE;
        const int id = LOWORD(wParam);
        const HWND c = GetDlgItem(hwnd, id);
        // push buttons close the dialog; so do Enter and Escape where no
        // control has their ID
        if (c ? !IsPushButton(c) : (id != IDOK && id != IDCANCEL))
            return FALSE;
        // Must run while the controls still exist. Any other button closes the dialog without
        // touching the variables.
        if (id == IDOK)
            WriteBack(hwnd, *r->dialog);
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
            // The timer keeps running, so the next tick tries again.
            if (!IsWindowVisible(hwnd))
                return TRUE;
            // Stopped before the steps start, so that they are played only once.
            KillTimer(hwnd, StepsTimer);
            if (!r->ended)
                RunSteps(hwnd, *r);
            return TRUE;
        }
        if (wParam != WatchdogTimer)
            return FALSE;
        Fault(r->dialog->templateName + ": still open after " + std::to_string(WatchdogMs / 1000) + " s");
        // Ended with Refused but not marked refused, so the dialog still appears among those
        // shown.
        r->ended = true;
        KillTimer(hwnd, WatchdogTimer);
        KillTimer(hwnd, StepsTimer);
        EndDialog(hwnd, Refused);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

void QueueDialogSteps(const DialogAnswerSteps &steps) { queued.push_back(steps); }

// The reference stays good, but running another dialog may move the elements, so callers should
// not hold on to a single one.
const std::vector<ShownDialog> &DialogsShown() { return shown; }

std::vector<std::string> DialogFaults()
{
    // Unreleased dialogs are added to a copy and not to the stored faults, so a dialog released
    // later is no longer listed by the next call.
    std::vector<std::string> out = faults;
    for (const auto &d : dialogs)
        if (!d->released)
            out.push_back(HandleText(d.get()) + " " + d->templateName + ": never released");
    return out;
}

std::string RealText(float value)
{
    char buf[64];
    // Takes the fewest digits that read back as the same float, of which nine are enough for any.
    // For 12.5, one digit reads back as 10 and two as 12, so the third try returns "12.5".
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

}  // namespace standin::win

using namespace standin;
using namespace standin::win;

extern "C" DlgHandle XPCALL DefDlg(const char *templateName, int a, int b, int c, int d, int e)
{
    // Logged before the arguments are checked, so a call that fails is in the log as well.
    Log("DefDlg", (templateName ? std::string(templateName) : "null") + "," + std::to_string(a) + "," +
                      std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d) + "," + std::to_string(e));
    if (!templateName) {
        Fault("DefDlg: no template name");
        return nullptr;
    }
    auto dlg = std::make_unique<Dialog>();
    dlg->number = static_cast<int>(dialogs.size()) + 1;
    dlg->templateName = templateName;
    dialogs.push_back(std::move(dlg));
    // The bare address is the handle; the record itself stays owned by the list.
    return dialogs.back().get();
}

extern "C" int XPCALL _RBCTL(DlgHandle dlg, int id, int a, int b, std::int32_t *var, int value, int c)
{
    Log("_RBCTL", HandleText(dlg) + "," + std::to_string(id) + "," + std::to_string(a) + "," + std::to_string(b) +
                      "," + PtrText(var, "var") + "," + std::to_string(value) + "," + std::to_string(c));
    // The add-on calls this once for each button of a group, with the same variable and a
    // different value each time.
    return Bind(dlg, Binding{BindKind::Radio, "_RBCTL", id, var, value, 0, nullptr});
}

extern "C" int XPCALL _CHKCTL(DlgHandle dlg, int id, int a, int b, std::int32_t *var, int value, int c)
{
    Log("_CHKCTL", HandleText(dlg) + "," + std::to_string(id) + "," + std::to_string(a) + "," + std::to_string(b) +
                       "," + PtrText(var, "var") + "," + std::to_string(value) + "," + std::to_string(c));
    return Bind(dlg, Binding{BindKind::Check, "_CHKCTL", id, var, value, 0, nullptr});
}

extern "C" int XPCALL _EDCTL(DlgHandle dlg, int id, int a, int type, int maxLength, void *var, int c)
{
    Log("_EDCTL", HandleText(dlg) + "," + std::to_string(id) + "," + std::to_string(a) + "," + std::to_string(type) +
                      "," + std::to_string(maxLength) + "," + PtrText(var, "var") + "," + std::to_string(c));
    // The type is stored unchecked; one that is neither 3 nor 9 makes the dialog refuse to open.
    return Bind(dlg, Binding{BindKind::Edit, "_EDCTL", id, var, 0, type, nullptr});
}

extern "C" int XPCALL _LSTCTL(DlgHandle dlg, int id, int a, int b, std::int32_t *scratch, const char *lines, int c,
                              int d)
{
    Log("_LSTCTL", HandleText(dlg) + "," + std::to_string(id) + "," + std::to_string(a) + "," + std::to_string(b) +
                       "," + PtrText(scratch, "var") + "," + PtrText(lines, "list") + "," + std::to_string(c) + "," +
                       std::to_string(d));
    // The lines are read when the dialog opens and not here, so the list shows the text as it is
    // at that time.
    return Bind(dlg, Binding{BindKind::List, "_LSTCTL", id, scratch, 0, 0, lines});
}

extern "C" int XPCALL _XPDlog(DlgHandle dlg, HINSTANCE module, int a)
{
    Log("_XPDlog", HandleText(dlg) + "," + ModuleText(module) + "," + std::to_string(a));
    Dialog *d = Live(dlg, "_XPDlog");
    if (!d)
        return Refused;
    // Lives on this stack frame and is reached from DialogProc by address, which holds because
    // DialogBoxParamA returns only after the dialog has closed.
    Running run{d, {}, {}, false, false};
    if (!queued.empty()) {
        run.steps = queued.front();
        queued.pop_front();
    }
    const INT_PTR result =
        DialogBoxParamA(module, d->templateName.c_str(), nullptr, DialogProc, reinterpret_cast<LPARAM>(&run));
    // A result of -1 has three sources. With neither a refusal nor a record, the window could not
    // be made, and only then does the system's last error say why.
    if (result == -1 && !run.refused && run.record.templateName.empty()) {
        Fault(LastErrorText("_XPDlog: no dialog " + d->templateName + " could be made from module " +
                            ModuleText(module)));
        return Refused;
    }
    if (run.refused)
        return Refused;
    run.record.closedWith = static_cast<int>(result);
    shown.push_back(run.record);
    return static_cast<int>(result);
}

extern "C" int XPCALL RelDlg(DlgHandle dlg)
{
    Log("RelDlg", HandleText(dlg));
    Dialog *d = Live(dlg, "RelDlg");
    if (!d)
        return 0;
    // The record is only marked, so a second release or a later use is found by Live and reported
    // under the dialog's number.
    d->released = true;
    return 1;
}
