// How qorvex.exe loads the add-on: through the Windows loader, which runs
// the DLL's runtime start-up and DllMain, binds the DLL's imports from
// qorvex.exe to this program's exports, and runs DllMain again for every
// thread and at unload.
#pragma once

#include <windows.h>

#include <string>

namespace standin::win {

// LoadLibraryA on the path; false with the reason when the module is
// loaded already or Windows refuses it.
bool LoadModule(const std::string &path, std::string *why);
// FreeLibrary on the module that LoadModule loaded.
bool UnloadModule(std::string *why);
// What LoadLibraryA returned; null when no module is loaded.
HMODULE LoadedModule();
// A thread is created and waited for: the loader calls every DLL's
// DllMain with thread attach, then with thread detach.
bool RunThread(std::string *why);

// "<text> (error <n>)" for the calling thread's last error.
std::string LastErrorText(const std::string &text);

}  // namespace standin::win
