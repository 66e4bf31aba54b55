// Loading the add-on on Windows: through LoadLibrary and FreeLibrary, so
// DllMain is called by the loader alone and each load finds the image's
// data at its initial values. Everything else of the session (the table,
// commands, notifications, selection and scan) is the shared one.
#include <windows.h>

#include <string>

#include "standin/core/session.h"
#include "standin/win/loader.h"

namespace standin {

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
        ReportSessionError(why);
        return FALSE;
    }
    return TRUE;
}

BOOL UnloadAddon()
{
    std::string why;
    if (!win::UnloadModule(&why)) {
        ReportSessionError(why);
        return FALSE;
    }
    return TRUE;
}

// The DLL's data is out of reach, and FreeLibrary already drops it.
void RestoreAddonImage() {}

}  // namespace standin
