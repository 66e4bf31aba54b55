// The command table, commands, notifications, selection and scan of the
// stand-in host. The host keeps the table's address from _XPRegCmd to
// _XPUnregCmd and calls the add-on only through it.
#include "standin/core/session.h"

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "explode/explode.h"
#include "standin/core/calllog.h"
#include "standin/core/drawing.h"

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
    std::vector<int> entryResults;
    std::vector<int> reqDataResults;
    std::vector<int> cmdEndResults;
    std::vector<ScanCall> scans;
    std::vector<EntityOutcome> outcomes;
    int cmdEnds = 0;
    std::vector<std::string> errors;
    // What this host keeps in the request's cell and area: the address of
    // the area while the add-on is loaded (cell), and since the first
    // request of the load the values written into both.
    RequestState request;
};

SessionState state;

// Guards the walks over the add-on's lists against a missing end mark.
constexpr int MaxCommands = 64;

// the names of the table's name list, up to its empty end name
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

// the entries of the table's entry array, up to its zero word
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
        out += (out.empty() ? "" : " ") + name;
    return out;
}

// The host's own values, written into the request's cell and area at
// every _ReqData: the cell is pointed at a record of the host, the area
// holds the request's number and the size of its selection.
std::uint8_t hostSelectionRecord[8];

void *ReadAddress(const void *at)
{
    void *p;
    std::memcpy(&p, at, sizeof p);
    return p;
}

// The cell and the area of the request as this host uses them: on the first
// request of a load they must be as the add-on set them up (the cell
// pointing at eight zero bytes); on every later one they must hold what the
// host wrote, since the add-on never touches them. Then the host writes its
// own values into both.
void UseRequestCell(const struct ReqDataBlk *request, std::size_t selected)
{
    RequestState &r = state.request;
    // the field as the host sees it: four bytes at offset 17
    auto *cell = static_cast<std::uint8_t *>(ReadAddress(reinterpret_cast<const std::uint8_t *>(request) + 17));
    if (!cell) {
        state.errors.push_back("_ReqData: the request has no cell at offset 17");
        return;
    }
    if (!r.used) {
        auto *area = static_cast<std::uint8_t *>(ReadAddress(cell));
        const std::array<std::uint8_t, 8> zero{};
        if (!area || std::memcmp(area, zero.data(), zero.size()) != 0) {
            state.errors.push_back("_ReqData: the cell at offset 17 does not point at an 8-byte zero area");
            return;
        }
        r.cell = cell;
        r.area = area;
    } else if (cell != r.cell) {
        state.errors.push_back("_ReqData: the request's cell moved");
        return;
    } else {
        if (ReadAddress(cell) != r.cellWritten)
            state.errors.push_back("_ReqData: the request's cell changed since the host wrote it");
        if (std::memcmp(r.area, r.areaWritten.data(), r.areaWritten.size()) != 0)
            state.errors.push_back("_ReqData: the request's area changed since the host wrote it");
    }
    const std::uint32_t values[2] = {static_cast<std::uint32_t>(state.requests.size()),
                                     static_cast<std::uint32_t>(selected)};
    std::memcpy(r.areaWritten.data(), values, sizeof values);
    std::memcpy(r.area, r.areaWritten.data(), r.areaWritten.size());
    r.cellWritten = hostSelectionRecord;
    std::memcpy(cell, &r.cellWritten, sizeof r.cellWritten);
    r.used = true;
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

// What became of the entity during the scan function's call, given the
// drawing's counters from just before it.
struct Before {
    int entity;
    std::size_t warnings;
    int points;
    int entities;
};

Before CountersBefore(Entity entity)
{
    TakeCalPtLog();  // the points of this entity's call only
    return Before{IdAt(entity), Warnings().size(), CalPtPoints(), EntityCount()};
}

// The largest distance of a sampled point that the path lacks from the
// chord between the path's nodes around it (_DistP2L's distance, unsigned); 0
// when none was dropped, -1 when the path's nodes are not the sampled
// points in their order (then no chord is known).
double LargestDrop(const std::vector<Vec2> &sampled, const std::vector<Vec2> &nodes, bool closed)
{
    if (nodes.empty())
        return sampled.empty() ? 0 : -1;
    std::vector<std::size_t> at;  // the index of each node among the samples
    std::size_t next = 0;
    for (std::size_t i = 0; i < sampled.size() && next < nodes.size(); ++i) {
        if (sampled[i].x == nodes[next].x && sampled[i].y == nodes[next].y) {
            at.push_back(i);
            ++next;
        }
    }
    if (next != nodes.size())
        return -1;
    double largest = 0;
    auto dropped = [&](std::size_t from, std::size_t to, const Vec2 &a, const Vec2 &b) {
        const float line[4] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x),
                               static_cast<float>(b.y)};
        for (std::size_t i = from; i < to; ++i)
            largest = std::max(largest, std::fabs(DistanceToLine(static_cast<float>(sampled[i].x),
                                                                 static_cast<float>(sampled[i].y), line)));
    };
    for (std::size_t k = 0; k + 1 < at.size(); ++k)
        dropped(at[k] + 1, at[k + 1], nodes[k], nodes[k + 1]);
    // after the last node: a closed path's chord back to its first node
    if (at.back() + 1 < sampled.size()) {
        if (!closed)
            return -1;
        dropped(at.back() + 1, sampled.size(), nodes.back(), nodes.front());
    }
    return largest;
}

EntityOutcome OutcomeSince(const Before &before)
{
    EntityOutcome o;
    o.entity = before.entity;
    o.sampled = CalPtPoints() - before.points;
    const int inPlace = InPlaceOf(before.entity);
    if (Warnings().size() > before.warnings) {
        o.kind = EntityOutcome::Kind::Refused;
    } else if (inPlace != 0 && inPlace != before.entity) {
        o.kind = EntityOutcome::Kind::Converted;
        if (KindOfEntity(inPlace) == Kind::Path) {
            const PathView path = ReadPath(inPlace);
            o.kept = path.nodeCount;
            o.largestDrop = LargestDrop(TakeCalPtLog(), path.nodes, (path.pathFlags & FlagClosed) != 0);
        }
    } else if (EntityCount() > before.entities && inPlace == before.entity) {
        // a copy was made and is gone again: the source is back
        o.kind = EntityOutcome::Kind::Restored;
    }
    return o;
}

}  // namespace

const char *OutcomeName(EntityOutcome::Kind kind)
{
    switch (kind) {
    case EntityOutcome::Kind::Converted: return "converted";
    case EntityOutcome::Kind::Unchanged: return "unchanged";
    case EntityOutcome::Kind::Refused: return "refused";
    case EntityOutcome::Kind::Restored: return "restored";
    }
    return "?";
}

std::vector<EntityOutcome> TakeOutcomes()
{
    std::vector<EntityOutcome> out;
    out.swap(state.outcomes);
    return out;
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
    if (!StartCommand(name))
        return false;
    FinishSelection();
    return true;
}

bool StartCommand(const std::string &name)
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
        // A command entry hands back a result (the about entry none): it is
        // called as what it is, whatever type the table's array carries.
        using CommandEntry = int(XPCALL *)(void);
        state.entryResults.push_back(reinterpret_cast<CommandEntry>(table->CmdFns[n + 1])());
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
const std::vector<int> &EntryResults() { return state.entryResults; }
const std::vector<int> &ReqDataResults() { return state.reqDataResults; }
const std::vector<int> &CmdEndResults() { return state.cmdEndResults; }
const RequestState &RequestCell() { return state.request; }
const std::vector<ScanCall> &ScanCalls() { return state.scans; }
int CmdEndCount() { return state.cmdEnds; }
const std::vector<std::string> &SessionErrors() { return state.errors; }

void ReportSessionError(std::string text) { state.errors.push_back(std::move(text)); }

std::string AddressText(const void *address)
{
    // the same text on every platform: 0x and eight hex digits
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address)));
    return buf;
}

void ResetSession()
{
    state = SessionState{};
    RestoreAddonImage();
}

}  // namespace standin

using namespace standin;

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
    // the module goes, and with it the request's cell and area
    state.request = RequestState{};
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
    UseRequestCell(request, selection.entities.size());
    // a result of its own for every request, so that handing it on shows
    const int result = ReqDataResultBase + static_cast<int>(state.requests.size());
    state.reqDataResults.push_back(result);
    if (state.selectionEnds == SelectionEnds::WithinRequest) {
        EndSelection(request, selection);
    } else {
        state.waiting = request;
        state.waitingSelection = selection;
    }
    return result;
}

extern "C" int XPCALL DLScan(int from, ScanFn fn, int mode, int a, int b)
{
    char modeText[16];
    std::snprintf(modeText, sizeof modeText, "0x%X", static_cast<unsigned>(mode));
    Log("DLScan", std::to_string(from) + ", " + AddressText(reinterpret_cast<const void *>(fn)) + ", " + modeText +
                      ", " + std::to_string(a) + ", " + std::to_string(b));
    state.scans.push_back(ScanCall{from, fn, mode, a, b, 0});
    if (from != 0 || mode != ScanSelectionMode || a != 0 || b != 0) {
        state.errors.push_back("DLScan: only the selection just made can be scanned (0, fn, 0x11000, 0, 0)");
        return 0;
    }
    // a copy: the scan visits the entities selected, whatever fn does to them
    const std::vector<Entity> selection = state.selectionJustMade;
    const std::size_t scan = state.scans.size() - 1;
    for (Entity entity : selection) {
        ++state.scans[scan].visited;
        const Before before = CountersBefore(entity);
        const int stop = fn(0, entity);
        state.outcomes.push_back(OutcomeSince(before));
        if (stop != 0)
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
    const int result = CmdEndResultBase + state.cmdEnds;
    state.cmdEndResults.push_back(result);
    return result;
}
