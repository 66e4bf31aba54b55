// Loading the add-on on Windows: its DLL through LoadLibrary and
// FreeLibrary, so DllMain is called by the Windows loader alone (thread
// attach and detach by a thread started and ended) and each load finds the
// image's data at its initial values. Everything else of the session (the
// table, commands, notifications, selection and scan) is the core's.
#include "standin/win/loader.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "standin/core/platform.h"
#include "standin/win/module_info.h"

namespace standin {
namespace {

HMODULE loaded = nullptr;

DWORD WINAPI DoNothing(LPVOID) { return 0; }

// A thread is created and waited for: the loader calls every DLL's
// DllMain with thread attach, then with thread detach.
bool RunThread(std::string *why)
{
    HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
    if (!thread) {
        *why = win::LastErrorText("CreateThread failed");
        return false;
    }
    const DWORD waited = WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    if (waited != WAIT_OBJECT_0) {
        *why = "the thread did not end within 10 s";
        return false;
    }
    return true;
}

}  // namespace

std::string win::LastErrorText(const std::string &text)
{
    return text + " (error " + std::to_string(GetLastError()) + ")";
}

bool LoadModule(const std::string &path, std::string *why)
{
    if (loaded) {
        *why = "a module is loaded already";
        return false;
    }
    loaded = LoadLibraryA(path.c_str());
    if (!loaded) {
        *why = win::LastErrorText("LoadLibrary " + path + " failed");
        return false;
    }
    return true;
}

bool UnloadModule(std::string *why)
{
    if (!loaded) {
        *why = "no module is loaded";
        return false;
    }
    const HMODULE module = loaded;
    loaded = nullptr;
    if (!FreeLibrary(module)) {
        *why = win::LastErrorText("FreeLibrary failed");
        return false;
    }
    return true;
}

HINSTANCE LoadedModule() { return loaded; }

bool RunModuleThread(std::string *why)
{
    if (!loaded) {
        *why = "the add-on is not loaded";
        return false;
    }
    return RunThread(why);
}

bool DescribeModule(std::vector<std::string> *lines, std::string *why)
{
    return win::DescribeLoadedModule(loaded, lines, why);
}

HINSTANCE AddonModule() { return loaded; }

// The DLL's data is out of reach, and FreeLibrary already drops it.
void RestoreAddonImage() {}

const char *ProgramName() { return "qorvex.exe"; }

// '\n' line ends, as the native host writes them
void PrepareOutput() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace standin
