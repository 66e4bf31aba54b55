// The stand-in host's registry and texts on Windows: _RscAdr over the host
// texts, _RMGetValue and _RMSetValue over the real registry, and the rest
// of standin/registry.h for the script runner. wsprintfA is the one of
// user32, which the add-on imports itself.
//
// _RMGetValue copies the value only when it can be read in full: present,
// of the requested type, and exactly DataSize bytes long; otherwise the
// caller's data stays untouched. _RMSetValue creates the key where it is
// missing and writes WriteSize bytes. Key paths go to the registry as the
// caller gave them, closing backslash included.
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
#include "standin/calllog.h"
#include "standin/registry.h"

namespace standin {
namespace {

std::map<int, std::optional<std::string>> hostTexts{{3053, std::string(DefaultKeyPathText)}};
// the keys that this process has written values under, for Keys()
std::set<std::pair<std::uint32_t, std::string>> keysWritten;

HKEY RootKey(std::uint32_t root) { return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(root)); }

std::string Hex(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::string TextOrNull(const char *s) { return s ? std::string(s) : std::string("(null)"); }

// the same fields as the native stand-in logs
std::string Describe(const RMValue *v, std::uint32_t size)
{
    return Hex(v->Root) + "," + TextOrNull(v->KeyPath) + "," + TextOrNull(v->ValueName) + "," +
           std::to_string(v->ValueType) + "," + std::to_string(size);
}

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

// The real registry is the machine's: a reset only puts the host texts
// back and forgets which keys were written.
void ResetRegistry()
{
    hostTexts.clear();
    hostTexts[3053] = std::string(DefaultKeyPathText);
    keysWritten.clear();
}

void SetHostText(int number, std::optional<std::string> text) { hostTexts[number] = std::move(text); }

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

void PutValue(std::uint32_t root, const std::string &keyPath, const std::string &name, std::uint32_t type,
              std::vector<std::uint8_t> data)
{
    Write(root, keyPath.c_str(), name.c_str(), type, data.data(), static_cast<std::uint32_t>(data.size()));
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

using namespace standin;

extern "C" const char *XPCALL _RscAdr(int number)
{
    Log("_RscAdr", std::to_string(number));
    const auto it = hostTexts.find(number);
    if (it == hostTexts.end() || !it->second)
        return nullptr;
    return it->second->c_str();
}

extern "C" int XPCALL _RMGetValue(RMValue *v)
{
    Log("_RMGetValue", Describe(v, v->DataSize));
    if (!v->KeyPath || !v->ValueName)
        return 0;
    const auto stored = Read(v->Root, v->KeyPath, v->ValueName);
    if (!stored || stored->type != v->ValueType || stored->data.size() != v->DataSize)
        return 0;
    if (v->DataSize != 0)
        std::memcpy(v->Data, stored->data.data(), v->DataSize);
    return 1;
}

extern "C" int XPCALL _RMSetValue(RMValue *v)
{
    Log("_RMSetValue", Describe(v, v->WriteSize));
    if (!v->KeyPath || !v->ValueName)
        return 0;
    return Write(v->Root, v->KeyPath, v->ValueName, v->ValueType, v->Data, v->WriteSize) ? 1 : 0;
}
