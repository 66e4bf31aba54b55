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
    /* 0  Reserved0    */ 0,
    /* 4  CmdNames     */ XPCmdNames,
    /* 8  CmdFns       */ XPCmdEntries,
    /* 12 Reserved12   */ 0,
    /* 16 NotifyFn     */ XPNotify,
    /* 20 Reserved20   */ 0,
    /* 24 HostConst24  */ 0xF000,
    /* 28 ModuleHandle */ nullptr,
    /* 32 MinVersion32 */ 603,
    /* 36 Reserved36   */ 0,
    /* 40 HostVersion  */ 0,
    /* 44 MinVersion44 */ 603,
    /* 48 HostWindow   */ 0,
    /* 52 Reserved52   */ {},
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
