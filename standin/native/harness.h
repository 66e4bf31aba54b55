// What the native tests, the benchmark and the fuzz target call of the
// stand-in beside the host's services: the add-on's DllMain driven
// directly, and the registry store looked into. The add-on is linked into
// these programs, so only the native half defines them (loader.cpp,
// store.cpp); the host programs themselves go through standin/core/platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "standin/core/platform.h"

namespace standin {

// Calls DllMain(AddonModule(), reason, nullptr) and returns its result.
BOOL CallDllMain(DWORD reason);
// Process attach: the add-on registers its table.
BOOL LoadAddon();
// Process detach, then the image's data is put back to its initial values
// (the table, the flag, the settings, the request with its cell and area,
// the registry records and key buffers), as a fresh load of the module
// would find them.
BOOL UnloadAddon();

bool KeyExists(std::uint32_t root, const std::string &keyPath);
// every key of the store, as "root\path", in sorted order
std::vector<std::string> Keys();
// the number of values under all keys
std::size_t ValueCount();

}  // namespace standin
