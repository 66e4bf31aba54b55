// Loading the add-on natively: its code is linked into the program, so
// "loading" is calling DllMain with a module handle of the stand-in's own,
// and unloading puts the add-on's writable data back to the values a fresh
// load of the module finds. Only the native build has the add-on's data in
// reach; the Windows stand-in loads the real DLL instead.
#include <cstring>
#include <string>
#include <vector>

#include "explode/explode.h"
#include "frame/frame.h"
#include "settings/persist.h"
#include "settings/settings.h"
#include "standin/native/harness.h"

namespace standin {
namespace {

// The writable data of the add-on's image, as the module holds it when it
// is loaded. All of it is constant-initialised, so this copy, made during
// dynamic initialisation, sees the initial values.
struct ImageData {
    std::uint8_t table[sizeof(struct XPCmdTable)];
    std::uint8_t firstNotify;
    ExplOptData settings;
    std::uint8_t request[sizeof(struct ReqDataBlk)];
    RMValue loadValue;
    RMValue storeValue;
    char loadKey[sizeof LoadKeyBuf];
    char storeKey[sizeof StoreKeyBuf];
    // the request's cell and the area it points at, which the host writes
    void **cell;
    void *cellValue;
    std::uint8_t area[8];
};

ImageData CaptureImage()
{
    ImageData d;
    std::memcpy(d.table, &XPCmdTable, sizeof d.table);
    d.firstNotify = FirstNotify;
    d.settings = ExplSettings;
    std::memcpy(d.request, &ReqDataBlk, sizeof d.request);
    d.loadValue = LoadRMValue;
    d.storeValue = StoreRMValue;
    std::memcpy(d.loadKey, LoadKeyBuf, sizeof d.loadKey);
    std::memcpy(d.storeKey, StoreKeyBuf, sizeof d.storeKey);
    d.cell = ReqDataBlk.Host17;
    d.cellValue = *d.cell;
    std::memcpy(d.area, d.cellValue, sizeof d.area);
    return d;
}

const ImageData initialImage = CaptureImage();

}  // namespace

void RestoreAddonImage()
{
    std::memcpy(&XPCmdTable, initialImage.table, sizeof initialImage.table);
    FirstNotify = initialImage.firstNotify;
    ExplSettings = initialImage.settings;
    std::memcpy(&ReqDataBlk, initialImage.request, sizeof initialImage.request);
    LoadRMValue = initialImage.loadValue;
    StoreRMValue = initialImage.storeValue;
    std::memcpy(LoadKeyBuf, initialImage.loadKey, sizeof LoadKeyBuf);
    std::memcpy(StoreKeyBuf, initialImage.storeKey, sizeof StoreKeyBuf);
    *initialImage.cell = initialImage.cellValue;
    std::memcpy(initialImage.cellValue, initialImage.area, sizeof initialImage.area);
}


HINSTANCE AddonModule() { return reinterpret_cast<HINSTANCE>(0x10000000); }

BOOL CallDllMain(DWORD reason) { return DllMain(AddonModule(), reason, nullptr); }

namespace {
// between LoadAddon and UnloadAddon
bool loaded = false;
}  // namespace

BOOL LoadAddon()
{
    loaded = true;
    return CallDllMain(DLL_PROCESS_ATTACH);
}

BOOL UnloadAddon()
{
    const BOOL result = CallDllMain(DLL_PROCESS_DETACH);
    RestoreAddonImage();
    loaded = false;
    return result;
}

// The path is not used: the add-on is the one linked in.
bool LoadModule(const std::string &, std::string *why)
{
    if (loaded) {
        *why = "the add-on is loaded already";
        return false;
    }
    LoadAddon();
    return true;
}

bool UnloadModule(std::string *why)
{
    if (!loaded) {
        *why = "the add-on is not loaded";
        return false;
    }
    UnloadAddon();
    return true;
}

HINSTANCE LoadedModule() { return loaded ? AddonModule() : nullptr; }

bool RunModuleThread(std::string *why)
{
    if (!loaded) {
        *why = "the add-on is not loaded";
        return false;
    }
    CallDllMain(DLL_THREAD_ATTACH);
    CallDllMain(DLL_THREAD_DETACH);
    return true;
}

bool DescribeModule(std::vector<std::string> *, std::string *why)
{
    *why = "the native host links the add-on in: there is no module image to read";
    return false;
}

const char *ProgramName() { return "host"; }

void PrepareOutput() {}

}  // namespace standin
