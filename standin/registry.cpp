// The registry services over an in-memory store, the host texts, and
// wsprintfA. Every service logs its call; the read and write log the fields
// of the RMValue record that steer them.
#include "standin/registry.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "host/host.h"
#include "settings/persist.h"
#include "standin/calllog.h"

namespace standin {
namespace {

using KeyId = std::pair<std::uint32_t, std::string>;

std::map<KeyId, std::map<std::string, RegistryValue>> store;
std::map<int, std::optional<std::string>> hostTexts;

void SetDefaultTexts()
{
    hostTexts.clear();
    hostTexts[3053] = std::string(DefaultKeyPathText);
}

// set up before any test runs, so the services work without a reset
const bool textsReady = (SetDefaultTexts(), true);

std::string Hex(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::string Quoted(const char *s) { return s ? "\"" + std::string(s) + "\"" : std::string("null"); }

std::string Describe(const RMValue *v, std::uint32_t size)
{
    return Hex(v->Root) + ", " + Quoted(v->KeyPath) + ", " + Quoted(v->ValueName) + ", " +
           std::to_string(v->ValueType) + ", " + std::to_string(size);
}

}  // namespace

void ResetRegistry()
{
    (void)textsReady;
    store.clear();
    SetDefaultTexts();
}

void SetHostText(int number, std::optional<std::string> text) { hostTexts[number] = std::move(text); }

bool KeyExists(std::uint32_t root, const std::string &keyPath) { return store.count({root, keyPath}) != 0; }

std::optional<RegistryValue> GetValue(std::uint32_t root, const std::string &keyPath, const std::string &name)
{
    const auto key = store.find({root, keyPath});
    if (key == store.end())
        return std::nullopt;
    const auto value = key->second.find(name);
    if (value == key->second.end())
        return std::nullopt;
    return value->second;
}

void PutValue(std::uint32_t root, const std::string &keyPath, const std::string &name, std::uint32_t type,
              std::vector<std::uint8_t> data)
{
    store[{root, keyPath}][name] = RegistryValue{type, std::move(data)};
}

std::vector<std::string> Keys()
{
    std::vector<std::string> out;
    for (const auto &[id, values] : store)
        out.push_back(Hex(id.first) + "\\" + id.second);
    return out;
}

std::size_t ValueCount()
{
    std::size_t n = 0;
    for (const auto &[id, values] : store)
        n += values.size();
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

// Reads the value only when it exists with the asked type and exactly
// DataSize bytes; otherwise Data is left as it was. 1: read, 0: not.
extern "C" int XPCALL _RMGetValue(RMValue *value)
{
    Log("_RMGetValue", Describe(value, value->DataSize));
    if (!value->KeyPath || !value->ValueName)
        return 0;
    const auto stored = GetValue(value->Root, value->KeyPath, value->ValueName);
    if (!stored || stored->type != value->ValueType || stored->data.size() != value->DataSize)
        return 0;
    if (value->DataSize != 0)
        std::memcpy(value->Data, stored->data.data(), value->DataSize);
    return 1;
}

// Writes WriteSize bytes from Data, creating the key where missing. 1:
// written, 0: the record names no key or value.
extern "C" int XPCALL _RMSetValue(RMValue *value)
{
    Log("_RMSetValue", Describe(value, value->WriteSize));
    if (!value->KeyPath || !value->ValueName)
        return 0;
    const auto *bytes = static_cast<const std::uint8_t *>(value->Data);
    std::vector<std::uint8_t> data;
    if (value->WriteSize != 0)
        data.assign(bytes, bytes + value->WriteSize);
    PutValue(value->Root, value->KeyPath, value->ValueName, value->ValueType, std::move(data));
    return 1;
}

// As the Windows one: no buffer size, at most 1024 characters and the NUL.
// The whole result is copied to the destination, so a caller whose buffer
// is too small overruns it, and AddressSanitizer shows where.
extern "C" int wsprintfA(char *buffer, const char *format, ...)
{
    Log("wsprintfA", Quoted(format));
    char temp[1025];
    va_list args;
    va_start(args, format);
    const int wanted = std::vsnprintf(temp, sizeof temp, format, args);
    va_end(args);
    if (wanted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    const int written = wanted < 1024 ? wanted : 1024;
    std::memcpy(buffer, temp, static_cast<std::size_t>(written) + 1);
    return written;
}
