// What each platform half of the stand-in host provides, and all that the
// core and the script runner call of it. Each function here is defined
// once in standin/native/ (the program `host`, with the add-on linked in)
// and once in standin/win/ (qorvex.exe, which loads the real DLL), in the
// file of its part: loader.cpp, store.cpp, dialogs.cpp.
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

// The module handle that LoadAddon hands to DllMain; the dialogs find the
// add-on's compiled resources through it. Never dereferenced.
HINSTANCE AddonModule();
// Calls DllMain(AddonModule(), reason, nullptr) and returns its result.
BOOL CallDllMain(DWORD reason);
// Process attach: the add-on registers its table.
BOOL LoadAddon();
// Process detach, then the image's data is put back to its initial values
// (the table, the flag, the settings, the request with its cell and area,
// the registry records and key buffers), as a fresh load of the module
// would find them.
BOOL UnloadAddon();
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
bool KeyExists(std::uint32_t root, const std::string &keyPath);
// the value, or nullopt when it or its key is missing
std::optional<RegistryValue> GetValue(std::uint32_t root, const std::string &keyPath, const std::string &name);
// creates the key where missing and sets the value, as a value stored by an
// earlier run would be; false when it could not be written
bool PutValue(std::uint32_t root, const std::string &keyPath, const std::string &name, std::uint32_t type,
              std::vector<std::uint8_t> data);
// every key of the store, as "root\path", in sorted order
std::vector<std::string> Keys();
// the number of values under all keys
std::size_t ValueCount();

// -- Running a dialog (dialogs.cpp) ---------------------------------------

// The platform's part of _XPDlog, given the live record of the handle
// (standin/core/dialog_records.h): builds the dialog of d's template from
// the module's resources, checks the bindings against its controls, and
// runs it with the next answer (which the platform takes before or after
// that check). Returns what _XPDlog returns. `opened` gets what the bound
// controls showed when the dialog opened (its closedWith is set from the
// result); it stays empty for a dialog that never opened.
int RunDialog(Dialog &d, HINSTANCE module, std::optional<DialogShown> &opened);
// The user's part in the next dialog that opens; a dialog with no steps
// left is closed as Escape closes it, changing nothing.
void QueueDialogSteps(const DialogAnswerSteps &steps);
// Drops every dialog, answer and record (ForgetDialogs), and the answers
// queued.
void ResetDialogs();
// The number that an edit box's text gives; nullopt where it gives none.
// Each platform reads the text its own way.
std::optional<std::int32_t> ReadInteger(const std::string &text);
std::optional<float> ReadReal(const std::string &text);

}  // namespace standin
