// The stand-in host's registry services over the real Windows registry.
//
// _RMGetValue copies the value only when it can be read in full: present,
// of the requested type, and exactly DataSize bytes long; otherwise the
// caller's data stays untouched. _RMSetValue creates the key where it is
// missing and writes WriteSize bytes.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "settings/persist.h"
#include "standin/calllog.h"

namespace {

HKEY RootKey(std::uint32_t root) { return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(root)); }

std::string Describe(const RMValue *v)
{
    return std::string(v->KeyPath ? v->KeyPath : "(null)") + "," + (v->ValueName ? v->ValueName : "(null)");
}

}  // namespace

extern "C" int XPCALL _RMGetValue(RMValue *v)
{
    standin::Log("_RMGetValue", Describe(v));
    HKEY key;
    if (RegOpenKeyExA(RootKey(v->Root), v->KeyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0;
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, v->ValueName, nullptr, &type, nullptr, &size);
    int ok = 0;
    if (rc == ERROR_SUCCESS && type == v->ValueType && size == v->DataSize) {
        std::vector<BYTE> bytes(size ? size : 1);
        rc = RegQueryValueExA(key, v->ValueName, nullptr, &type, bytes.data(), &size);
        if (rc == ERROR_SUCCESS && size == v->DataSize) {
            std::memcpy(v->Data, bytes.data(), size);
            ok = 1;
        }
    }
    RegCloseKey(key);
    return ok;
}

extern "C" int XPCALL _RMSetValue(RMValue *v)
{
    standin::Log("_RMSetValue", Describe(v));
    HKEY key;
    if (RegCreateKeyExA(RootKey(v->Root), v->KeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 0;
    const LONG rc = RegSetValueExA(key, v->ValueName, 0, v->ValueType, static_cast<const BYTE *>(v->Data),
                                   v->WriteSize);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}
