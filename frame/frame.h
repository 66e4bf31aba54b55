// The command table that the add-on hands the host, and the routines it names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

// A command entry: called by the host with no arguments.
using XPEntry = void(XPCALL *)(void);
// Receives the host's event codes.
using XPNotifyRoutine = void(XPCALL *)(std::uint32_t);

#pragma pack(push, 1)
struct XPCmdTable {
    std::uint32_t Reserved0;      // 0  0
    const char *CmdNames;         // 4  "EXPL", "EXPLOPT", ""
    const XPEntry *CmdFns;        // 8  about, EXPL, EXPLOPT, 0
    std::uint32_t Reserved12;     // 12 0
    XPNotifyRoutine NotifyFn;     // 16 XPNotify
    std::uint32_t Reserved20;     // 20 0
    std::uint32_t HostConst24;    // 24 0xF000, the host's
    HINSTANCE ModuleHandle;       // 28 set on process attach
    std::uint32_t MinVersion32;   // 32 603: host 6.03 or higher
    std::uint32_t Reserved36;     // 36 0
    std::uint32_t HostVersion;    // 40 written by the host
    std::uint32_t MinVersion44;   // 44 603
    std::uint32_t HostWindow;     // 48 written by the host
    std::uint8_t Reserved52[36];  // 52 0
};
#pragma pack(pop)
static_assert(sizeof(XPCmdTable) == 88);
static_assert(offsetof(XPCmdTable, Reserved0) == 0);
static_assert(offsetof(XPCmdTable, CmdNames) == 4);
static_assert(offsetof(XPCmdTable, CmdFns) == 8);
static_assert(offsetof(XPCmdTable, Reserved12) == 12);
static_assert(offsetof(XPCmdTable, NotifyFn) == 16);
static_assert(offsetof(XPCmdTable, Reserved20) == 20);
static_assert(offsetof(XPCmdTable, HostConst24) == 24);
static_assert(offsetof(XPCmdTable, ModuleHandle) == 28);
static_assert(offsetof(XPCmdTable, MinVersion32) == 32);
static_assert(offsetof(XPCmdTable, Reserved36) == 36);
static_assert(offsetof(XPCmdTable, HostVersion) == 40);
static_assert(offsetof(XPCmdTable, MinVersion44) == 44);
static_assert(offsetof(XPCmdTable, HostWindow) == 48);
static_assert(offsetof(XPCmdTable, Reserved52) == 52);

// The add-on's one command table; its address is the add-on's identity.
// The instance carries the record's name, as in C: where both are in scope,
// "struct XPCmdTable" names the type.
extern struct XPCmdTable XPCmdTable;
extern const char XPCmdNames[14];
extern const XPEntry XPCmdEntries[4];
// 1 until the first notification with code 12.
extern std::uint8_t FirstNotify;
// The about box's lines, as a text list ending with an empty line.
extern const char AboutText[];
extern const char *const AboutTextPtr;

extern "C" {
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
void XPCALL XPNotify(std::uint32_t code);
void XPCALL AboutCmd(void);
// The commands' entries, each defined with its command (explode/,
// settings/): EXPL asks the host for a selection and goes on in
// ExplSelDone; EXPLOPT edits a working copy of the settings in "Explode
// options", and OK commits and stores it.
int XPCALL ExplCmd(void);
int XPCALL ExplOptCmd(void);
}
// Reads the stored value into the settings record, on the first
// notification 12; where none can be read, the record keeps what it holds
// (settings/persist.cpp).
void LoadExplOpt(void);
// Shows the about box with the given lines, using the table's module handle.
void ShowAbout(const struct XPCmdTable *table, const char *lines);

// The host's event on which the stored settings are read.
constexpr std::uint32_t NotifyStarted = 12;
