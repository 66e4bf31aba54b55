// The stand-in host's registry store on Windows: the real registry, for the
// shared registry services (standin/core/registry_services.cpp) and the script
// runner. wsprintfA is the one of user32, which the add-on imports itself.
// Key paths go to the registry as the caller gave them, closing backslash
// included; a store creates the key where it is missing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "settings/persist.h"
#include "standin/core/calllog.h"
#include "standin/core/registry.h"
#include "standin/core/text.h"

namespace standin {
namespace {

// the keys that this process has written values under, for Keys()
std::set<std::pair<std::uint32_t, std::string>> keysWritten;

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
    if (rc == ERROR_SUCCESS)
        keysWritten.insert({root, keyPath});
    return rc == ERROR_SUCCESS;
}

}  // namespace

// The real registry is the machine's: a reset only forgets which keys were
// written.
void ResetStore() { keysWritten.clear(); }

bool KeyExists(std::uint32_t root, const std::string &keyPath)
{
    HKEY key;
    if (RegOpenKeyExA(RootKey(root), keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::optional<RegistryValue> GetValue(std::uint32_t root, const std::string &keyPath, const std::string &name)
{
    return Read(root, keyPath.c_str(), name.c_str());
}

bool PutValue(std::uint32_t root, const std::string &keyPath, const std::string &name, std::uint32_t type,
              std::vector<std::uint8_t> data)
{
    return Write(root, keyPath.c_str(), name.c_str(), type, data.data(), static_cast<std::uint32_t>(data.size()));
}

// The keys that this process wrote values under since the reset.
std::vector<std::string> Keys()
{
    std::vector<std::string> out;
    for (const auto &[root, path] : keysWritten)
        out.push_back(Hex(root) + "\\" + path);
    return out;
}

// The values under the keys that Keys() lists.
std::size_t ValueCount()
{
    std::size_t n = 0;
    for (const auto &[root, path] : keysWritten) {
        HKEY key;
        if (RegOpenKeyExA(RootKey(root), path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            continue;
        DWORD values = 0;
        if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr) == ERROR_SUCCESS)
            n += values;
        RegCloseKey(key);
    }
    return n;
}

}  // namespace standin
