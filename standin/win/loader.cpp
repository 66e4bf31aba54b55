// Loading and freeing the add-on's DLL, and a thread for its thread
// notifications.
#include "standin/win/loader.h"

namespace standin::win {
namespace {

HMODULE loaded = nullptr;

DWORD WINAPI DoNothing(LPVOID) { return 0; }

}  // namespace

std::string LastErrorText(const std::string &text)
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
        *why = LastErrorText("LoadLibrary " + path + " failed");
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
        *why = LastErrorText("FreeLibrary failed");
        return false;
    }
    return true;
}

HMODULE LoadedModule() { return loaded; }

bool RunThread(std::string *why)
{
    HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
    if (!thread) {
        *why = LastErrorText("CreateThread failed");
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

}  // namespace standin::win
