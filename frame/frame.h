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
    std::uint32_t Reserved00;     // 0x00 0
    const char *CmdNames;         // 0x04 "EXPL", "EXPLOPT", ""
    const XPEntry *CmdFns;        // 0x08 about, EXPL, EXPLOPT, 0
    std::uint32_t Reserved0C;     // 0x0C 0
    XPNotifyRoutine NotifyFn;     // 0x10 XPNotify
    std::uint32_t Reserved14;     // 0x14 0
    std::uint32_t HostConst18;    // 0x18 0xF000, the host's
    HINSTANCE ModuleHandle;       // 0x1C set on process attach
    std::uint32_t MinVersion20;   // 0x20 603: host 6.03 or higher
    std::uint32_t Reserved24;     // 0x24 0
    std::uint32_t HostVersion;    // 0x28 written by the host
    std::uint32_t MinVersion2C;   // 0x2C 603
    std::uint32_t HostWindow;     // 0x30 written by the host
    std::uint8_t Reserved34[36];  // 0x34 0
};
#pragma pack(pop)
static_assert(sizeof(XPCmdTable) == 88);
static_assert(offsetof(XPCmdTable, Reserved00) == 0x00);
static_assert(offsetof(XPCmdTable, CmdNames) == 0x04);
static_assert(offsetof(XPCmdTable, CmdFns) == 0x08);
static_assert(offsetof(XPCmdTable, Reserved0C) == 0x0C);
static_assert(offsetof(XPCmdTable, NotifyFn) == 0x10);
static_assert(offsetof(XPCmdTable, Reserved14) == 0x14);
static_assert(offsetof(XPCmdTable, HostConst18) == 0x18);
static_assert(offsetof(XPCmdTable, ModuleHandle) == 0x1C);
static_assert(offsetof(XPCmdTable, MinVersion20) == 0x20);
static_assert(offsetof(XPCmdTable, Reserved24) == 0x24);
static_assert(offsetof(XPCmdTable, HostVersion) == 0x28);
static_assert(offsetof(XPCmdTable, MinVersion2C) == 0x2C);
static_assert(offsetof(XPCmdTable, HostWindow) == 0x30);
static_assert(offsetof(XPCmdTable, Reserved34) == 0x34);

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
