// The stand-in host's registry store on Windows: the real registry, for the
// shared registry services (standin/core/registry_services.cpp) and the script
// runner. wsprintfA is the one of user32, which the add-on imports itself.
// Key paths go to the registry as the caller gave them, closing backslash
// included; a store creates the key where it is missing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "standin/core/calllog.h"
#include "standin/core/registry.h"
#include "standin/core/text.h"

namespace standin {
namespace {

HKEY RootKey(std::uint32_t root) { return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(root)); }

// The value's type and bytes; nullopt when its key or it is missing.
std::optional<RegistryValue> Read(std::uint32_t root, const char *keyPath, const char *name)
{
    HKEY key;
    if (RegOpenKeyExA(RootKey(root), keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<RegistryValue> value;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::vector<BYTE> bytes(size ? size : 1);
        if (RegQueryValueExA(key, name, nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS) {
            bytes.resize(size);
            value = RegistryValue{type, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
        }
    }
    RegCloseKey(key);
    return value;
}

bool Write(std::uint32_t root, const char *keyPath, const char *name, std::uint32_t type, const void *data,
           std::uint32_t size)
{
    HKEY key;
    if (RegCreateKeyExA(RootKey(root), keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

}  // namespace

// The real registry is the machine's (the Wine prefix's): a reset leaves
// it as it is.
void ResetStore() {}

std::optional<RegistryValue> GetValue(std::uint32_t root, const std::string &keyPath, const std::string &name)
{
    return Read(root, keyPath.c_str(), name.c_str());
}

bool PutValue(std::uint32_t root, const std::string &keyPath, const std::string &name, std::uint32_t type,
              std::vector<std::uint8_t> data)
{
    return Write(root, keyPath.c_str(), name.c_str(), type, data.data(), static_cast<std::uint32_t>(data.size()));
}

}  // namespace standin
