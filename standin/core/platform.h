// What each platform half of the stand-in host provides: all that the core
// and the script runner call of it, and nothing else. Each function here
// is defined once in standin/native/ (the program `host`, with the add-on
// linked in) and once in standin/win/ (qorvex.exe, which loads the real
// DLL), in the file of its part: loader.cpp, store.cpp, dialogs.cpp. What
// only the native tests, benchmark and fuzz target call is in
// standin/native/harness.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "standin/core/dialog_services.h"

namespace standin {

struct Dialog;

// -- Loading the add-on and the program around it (loader.cpp) ------------

// The add-on's module handle, as DllMain gets it; the dialogs find the
// add-on's compiled resources through it. Never dereferenced.
HINSTANCE AddonModule();
// Puts the add-on's writable data back to its initial values, as a fresh
// load of the module finds them (nothing to do where the real DLL is loaded).
void RestoreAddonImage();

// The script's `load`, `unload` and `thread`: false with the reason when
// the add-on is loaded already (not loaded), or the platform refuses.
bool LoadModule(const std::string &dll, std::string *why);
bool UnloadModule(std::string *why);
bool RunModuleThread(std::string *why);
// The handle the loaded add-on's module has; null when none is loaded.
HINSTANCE LoadedModule();
// Lines about the loaded module's imports and exports; false where the
// platform has no module image to read.
bool DescribeModule(std::vector<std::string> *lines, std::string *why);

// The program's name, as its usage line gives it.
const char *ProgramName();
// Sets the standard output up so that both programs write the same bytes.
void PrepareOutput();

// -- The registry's values (store.cpp) ------------------------------------

struct RegistryValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// Empties the store, as the registry services' reset does.
void ResetStore();
// the value, or nullopt when it or its key is missing
std::optional<RegistryValue> GetValue(std::uint32_t root, const std::string &keyPath, const std::string &name);
// creates the key where missing and sets the value, as a value stored by an
// earlier run would be; false when it could not be written
bool PutValue(std::uint32_t root, const std::string &keyPath, const std::string &name, std::uint32_t type,
              std::vector<std::uint8_t> data);

// -- Running a dialog (dialogs.cpp) ---------------------------------------

// The platform's part of _XPDlog, given the live record of the handle
// (standin/core/dialog_records.h): builds the dialog of d's template from
// the module's resources, opens it by the core's rules (OpenDialog, which
// checks the bindings against its controls and takes the next answer), and
// plays the answer's steps with the platform's acts (PlaySteps). Returns
// what _XPDlog returns. `opened` gets what the bound controls showed when
// the dialog opened (its closedWith is set from the result); it stays
// empty for a dialog that never opened.
int RunDialog(Dialog &d, HINSTANCE module, std::optional<DialogShown> &opened);

}  // namespace standin
