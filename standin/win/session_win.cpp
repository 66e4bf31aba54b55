// The stand-in host's session on Windows: the command table, commands,
// notifications, selection and scan, as standin/session.h describes them,
// for an add-on that the Windows loader has loaded. The add-on's data lives
// in its DLL, out of this program's reach: loading and unloading go
// through LoadLibrary and FreeLibrary, so each load finds the image's data
// at its initial values, and DllMain is called by the loader alone.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <deque>

#include "explode/explode.h"
#include "standin/calllog.h"
#include "standin/session.h"
#include "standin/win/loader.h"

namespace standin {
namespace {

struct Selection {
    int outcome;
    std::vector<Entity> entities;
};

struct SessionState {
    struct XPCmdTable *registered = nullptr;
    std::vector<const struct XPCmdTable *> registerCalls;
    std::vector<const struct XPCmdTable *> unregisterCalls;
    std::array<std::uint8_t, sizeof(struct XPCmdTable)> tableAtRegister{};
    bool commandRunning = false;
    std::deque<Selection> scripted;
    SelectionEnds selectionEnds = SelectionEnds::WithinRequest;
    // a request whose selection ends once the entry has returned
    struct ReqDataBlk *waiting = nullptr;
    Selection waitingSelection;
    std::vector<Entity> selectionJustMade;
    std::vector<std::array<std::uint8_t, 49>> requests;
    std::vector<int> selDoneResults;
    std::vector<ScanCall> scans;
    int cmdEnds = 0;
    std::vector<std::string> errors;
};

SessionState state;

// Guards the walks over the add-on's lists against a missing end mark.
constexpr int MaxCommands = 64;

std::vector<std::string> CommandNames(const struct XPCmdTable *table)
{
    std::vector<std::string> names;
    const char *p = table->CmdNames;
    while (p && *p != '\0' && names.size() < MaxCommands) {
        names.emplace_back(p);
        p += names.back().size() + 1;
    }
    return names;
}

int EntryCount(const struct XPCmdTable *table)
{
    int n = 0;
    while (table->CmdFns && table->CmdFns[n] != nullptr && n <= MaxCommands)
        ++n;
    return n;
}

std::string JoinNames(const struct XPCmdTable *table)
{
    std::string out;
    for (const auto &name : CommandNames(table))
        out += (out.empty() ? "" : ",") + name;
    return out;
}

void EndSelection(struct ReqDataBlk *request, const Selection &selection)
{
    state.selectionJustMade = selection.entities;
    if (!request->SelDoneFn) {
        state.errors.push_back("_ReqData: the request has no SelDoneFn");
        return;
    }
    state.selDoneResults.push_back(request->SelDoneFn(selection.outcome, 0, 0));
}

}  // namespace

HINSTANCE AddonModule() { return reinterpret_cast<HINSTANCE>(win::LoadedModule()); }

// The loader calls DllMain: process attach by loading the DLL, process
// detach by freeing it, thread attach and detach by running a thread.
BOOL CallDllMain(DWORD reason)
{
    std::string why;
    switch (reason) {
    case DLL_PROCESS_ATTACH: return LoadAddon();
    case DLL_PROCESS_DETACH: return UnloadAddon();
    case DLL_THREAD_ATTACH:
    case DLL_THREAD_DETACH: return win::RunThread(&why) ? TRUE : FALSE;
    default: return FALSE;
    }
}

BOOL LoadAddon()
{
    std::string why;
    if (!win::LoadModule("explode.dll", &why)) {
        state.errors.push_back(why);
        return FALSE;
    }
    return TRUE;
}

BOOL UnloadAddon()
{
    std::string why;
    if (!win::UnloadModule(&why)) {
        state.errors.push_back(why);
        return FALSE;
    }
    return TRUE;
}

const struct XPCmdTable *RegisteredTable() { return state.registered; }
const std::vector<const struct XPCmdTable *> &RegisterCalls() { return state.registerCalls; }
const std::vector<const struct XPCmdTable *> &UnregisterCalls() { return state.unregisterCalls; }
std::array<std::uint8_t, sizeof(struct XPCmdTable)> TableAtRegister() { return state.tableAtRegister; }

bool Notify(std::uint32_t code)
{
    if (!state.registered || !state.registered->NotifyFn)
        return false;
    state.registered->NotifyFn(code);
    return true;
}

bool RunCommand(const std::string &name)
{
    const struct XPCmdTable *table = state.registered;
    if (!table)
        return false;
    const auto names = CommandNames(table);
    const int entries = EntryCount(table);
    for (std::size_t n = 0; n < names.size(); ++n) {
        if (names[n] != name)
            continue;
        if (static_cast<int>(n) + 1 >= entries)
            return false;
        state.commandRunning = true;
        table->CmdFns[n + 1]();
        FinishSelection();
        return true;
    }
    return false;
}

bool RunAbout()
{
    const struct XPCmdTable *table = state.registered;
    if (!table || EntryCount(table) == 0)
        return false;
    table->CmdFns[0]();
    return true;
}

bool CommandRunning() { return state.commandRunning; }

void ScriptSelection(int outcome, std::vector<Entity> entities)
{
    state.scripted.push_back(Selection{outcome, std::move(entities)});
}

void SetSelectionEnds(SelectionEnds when) { state.selectionEnds = when; }

bool FinishSelection()
{
    if (!state.waiting)
        return false;
    struct ReqDataBlk *request = state.waiting;
    state.waiting = nullptr;
    EndSelection(request, state.waitingSelection);
    return true;
}

const std::vector<std::array<std::uint8_t, 49>> &Requests() { return state.requests; }
const std::vector<int> &SelDoneResults() { return state.selDoneResults; }
const std::vector<ScanCall> &ScanCalls() { return state.scans; }
int CmdEndCount() { return state.cmdEnds; }
const std::vector<std::string> &SessionErrors() { return state.errors; }

std::string AddressText(const void *address)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address)));
    return buf;
}

// Forgets the session's records; a loaded module stays loaded.
void ResetSession() { state = SessionState{}; }

}  // namespace standin

using namespace standin;

// Runs inside DllMain, under the loader's lock: it only records.
extern "C" int XPCALL _XPRegCmd(struct XPCmdTable *table)
{
    Log("_XPRegCmd", JoinNames(table));
    state.registerCalls.push_back(table);
    std::memcpy(state.tableAtRegister.data(), table, sizeof(struct XPCmdTable));
    if (state.registered)
        state.errors.push_back("_XPRegCmd: a table is registered already");
    const int names = static_cast<int>(CommandNames(table).size());
    const int entries = EntryCount(table);
    if (entries != names + 1)
        state.errors.push_back("_XPRegCmd: " + std::to_string(names) + " names but " + std::to_string(entries) +
                               " entries");
    state.registered = table;
    table->HostVersion = HostVersionWritten;
    table->HostWindow = HostWindowWritten;
    return 1;
}

extern "C" int XPCALL _XPUnregCmd(struct XPCmdTable *table)
{
    Log("_XPUnregCmd", JoinNames(table));
    state.unregisterCalls.push_back(table);
    if (table != state.registered) {
        state.errors.push_back("_XPUnregCmd: the table is not the registered one");
        return 0;
    }
    state.registered = nullptr;
    return 1;
}

extern "C" int XPCALL _ReqData(struct ReqDataBlk *request)
{
    Log("_ReqData", std::to_string(request->BlkSize));
    std::array<std::uint8_t, 49> bytes;
    std::memcpy(bytes.data(), request, bytes.size());
    state.requests.push_back(bytes);
    if (state.scripted.empty()) {
        state.errors.push_back("_ReqData: no selection scripted");
        return 0;
    }
    const Selection selection = state.scripted.front();
    state.scripted.pop_front();
    if (state.selectionEnds == SelectionEnds::WithinRequest) {
        EndSelection(request, selection);
    } else {
        state.waiting = request;
        state.waitingSelection = selection;
    }
    return 1;
}

extern "C" int XPCALL DLScan(int from, ScanFn fn, int mode, int a, int b)
{
    char modeText[16];
    std::snprintf(modeText, sizeof modeText, "0x%X", static_cast<unsigned>(mode));
    Log("DLScan", std::to_string(from) + "," + AddressText(reinterpret_cast<const void *>(fn)) + "," + modeText +
                      "," + std::to_string(a) + "," + std::to_string(b));
    state.scans.push_back(ScanCall{from, fn, mode, a, b, 0});
    if (from != 0 || mode != ScanSelectionMode || a != 0 || b != 0) {
        state.errors.push_back("DLScan: only the selection just made can be scanned (0, fn, 0x11000, 0, 0)");
        return 0;
    }
    const std::vector<Entity> selection = state.selectionJustMade;
    const std::size_t scan = state.scans.size() - 1;
    for (Entity entity : selection) {
        ++state.scans[scan].visited;
        if (fn(0, entity) != 0)
            break;
    }
    return 1;
}

extern "C" int XPCALL _CmdEnd(void)
{
    Log("_CmdEnd");
    ++state.cmdEnds;
    if (!state.commandRunning)
        state.errors.push_back("_CmdEnd: no command is running");
    state.commandRunning = false;
    return 1;
}
