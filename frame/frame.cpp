// Loading and unloading, the command table and the host's notifications.
#include "frame/frame.h"

// Name n leads to entry n + 1; entry 0, the about box, has no name.
const char XPCmdNames[14] = "EXPL\0EXPLOPT\0";
const XPEntry XPCmdEntries[4] = {
    /* 0 about   */ AboutCmd,
    /* 1 EXPL    */ reinterpret_cast<XPEntry>(ExplCmd),
    /* 2 EXPLOPT */ reinterpret_cast<XPEntry>(ExplOptCmd),
    /* end       */ nullptr,
};

std::uint8_t FirstNotify = 1;

struct XPCmdTable XPCmdTable = {
    /* 0x00 Reserved00   */ 0,
    /* 0x04 CmdNames     */ XPCmdNames,
    /* 0x08 CmdFns       */ XPCmdEntries,
    /* 0x0C Reserved0C   */ 0,
    /* 0x10 NotifyFn     */ XPNotify,
    /* 0x14 Reserved14   */ 0,
    /* 0x18 HostConst18  */ 0xF000,
    /* 0x1C ModuleHandle */ nullptr,
    /* 0x20 MinVersion20 */ 603,
    /* 0x24 Reserved24   */ 0,
    /* 0x28 HostVersion  */ 0,
    /* 0x2C MinVersion2C */ 603,
    /* 0x30 HostWindow   */ 0,
    /* 0x34 Reserved34   */ {},
};

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // in place before the host can run anything within _XPRegCmd
        XPCmdTable.ModuleHandle = module;
        _XPRegCmd(&XPCmdTable);
        break;
    case DLL_PROCESS_DETACH:
        _XPUnregCmd(&XPCmdTable);
        break;
    default:
        break;
    }
    return TRUE;
}

extern "C" void XPCALL XPNotify(std::uint32_t code)
{
    if (code != NotifyStarted || FirstNotify == 0)
        return;
    // cleared first: a failed load is not tried again
    FirstNotify = 0;
    LoadExplOpt();
}
