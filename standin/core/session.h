// The stand-in host's side of the add-on's life: loading and unloading it,
// the command table it registers, its commands and notifications, the
// selection that _ReqData runs, the scan over that selection, and the end of
// each command.
//
// Services implemented here: _XPRegCmd, _XPUnregCmd, _ReqData, DLScan,
// _CmdEnd. Each logs its call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "standin/core/platform.h"

namespace standin {

// What the stand-in writes into the table when it is registered, as the
// host writes its version and main window.
constexpr std::uint32_t HostVersionWritten = 650;
constexpr std::uint32_t HostWindowWritten = 0x000A0B0C;

// The table registered now, or null.
const struct XPCmdTable *RegisteredTable();
// The addresses passed to each _XPRegCmd and _XPUnregCmd, in order.
const std::vector<const struct XPCmdTable *> &RegisterCalls();
const std::vector<const struct XPCmdTable *> &UnregisterCalls();
// The table's 88 bytes as they were when _XPRegCmd was entered.
std::array<std::uint8_t, sizeof(struct XPCmdTable)> TableAtRegister();

// Sends an event code to the registered table's NotifyFn; false when no
// table is registered.
bool Notify(std::uint32_t code);
// Calls the entry of the command of this name (name n of CmdNames leads to
// entry n + 1 of CmdFns); a selection that is to end after the entry
// returns is left waiting. False when no table is registered or it has no
// such command.
bool StartCommand(const std::string &name);
// StartCommand, then FinishSelection: the whole command, as the user runs it.
bool RunCommand(const std::string &name);
// Calls entry 0 of the registered table; false when there is none. The
// about entry is no command: _CmdEnd within it is an error.
bool RunAbout();
// A command is between its start and its _CmdEnd.
bool CommandRunning();

// The selection that the next _ReqData makes: its outcome (0: selected)
// and the entities selected, in scan order.
void ScriptSelection(int outcome, std::vector<Entity> entities);
// When the host calls SelDoneFn: within _ReqData, or once the command's
// entry has returned.
enum class SelectionEnds { WithinRequest, AfterEntryReturns };
void SetSelectionEnds(SelectionEnds when);
// Calls the SelDoneFn of a request still waiting for its selection, as
// RunCommand does; false when none waits.
bool FinishSelection();

// The 49 bytes of each request handed to _ReqData, as they were on entry.
const std::vector<std::array<std::uint8_t, 49>> &Requests();
// What SelDoneFn returned each time the stand-in called it.
const std::vector<int> &SelDoneResults();
// What each command entry returned, in the order StartCommand called them.
const std::vector<int> &EntryResults();
// What _ReqData and _CmdEnd returned, call by call: a value of their own
// for every call (ReqDataResultBase + the request's number, from 1;
// CmdEndResultBase + the end's number, from 1), so that a result handed on
// can be told from any other.
constexpr int ReqDataResultBase = 0x52440000;
constexpr int CmdEndResultBase = 0x43450000;
const std::vector<int> &ReqDataResults();
const std::vector<int> &CmdEndResults();

// The request's cell (the address at offset 17) and the 8-byte area it
// points at when the module is loaded are the host's to use: at every
// _ReqData the stand-in checks that they hold what it wrote there last (on
// the first request of a load, that the cell points at eight zero bytes),
// recording a session fault otherwise, then writes its own values: the
// area gets the request's number and its selection's size, the cell the
// address of a record of the host. Forgotten when the table is withdrawn.
struct RequestState {
    bool used = false;
    std::uint8_t *cell = nullptr;  // where the cell is
    std::uint8_t *area = nullptr;  // where the cell pointed on the first request
    void *cellWritten = nullptr;
    std::array<std::uint8_t, 8> areaWritten{};
};
const RequestState &RequestCell();

struct ScanCall {
    int from;
    ScanFn fn;
    int mode;
    int a;
    int b;
    int visited;  // how many entities fn was called for
};
const std::vector<ScanCall> &ScanCalls();
// The selection mode of DLScan: the entities of the selection just made.
constexpr int ScanSelectionMode = 0x11000;

// What the add-on did with one entity that a scan handed it, from what the
// stand-in saw during that call: the warnings shown, the points _ECalPt2
// gave, the copies made, and what stands in the entity's place afterwards.
struct EntityOutcome {
    enum class Kind { Converted, Unchanged, Refused, Restored };
    Kind kind = Kind::Unchanged;
    int entity = 0;   // the entity handed to the add-on
    int sampled = 0;  // _ECalPt2 calls that gave a point
    int kept = 0;     // Converted: the nodes of the path in its place
    // Converted: the largest distance of a sampled point the path dropped
    // from its chord, 0 when none was dropped, -1 when it cannot be told
    double largestDrop = 0;
};
const char *OutcomeName(EntityOutcome::Kind kind);
// The outcomes of the entities scanned since the last call, in scan order;
// the list is emptied, so it never grows beyond one command's scan.
std::vector<EntityOutcome> TakeOutcomes();

// How often _CmdEnd was called since the reset.
int CmdEndCount();

// Faults of the add-on's use of these services (a table unregistered that
// was not registered, _CmdEnd without a running command, a scan of an
// unknown mode, ...), as text.
const std::vector<std::string> &SessionErrors();
// Adds a fault of the loading to that list.
void ReportSessionError(std::string text);

// How a function address appears in the call log.
std::string AddressText(const void *address);

// Forgets the registered table, the scripted selection and every record,
// and puts the image's data back to its initial values (RestoreAddonImage).
void ResetSession();

}  // namespace standin
