// The host's text and registry services, over whichever store the
// stand-in is built with (standin/core/registry.h: an in-memory one natively, the
// real registry on Windows). Every service logs its call; the read and the
// write log the fields of the RMValue record that steer them.
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "host/host.h"
#include "settings/persist.h"
#include "standin/core/calllog.h"
#include "standin/core/registry.h"
#include "standin/core/text.h"

namespace standin {
namespace {

std::map<int, std::optional<std::string>> hostTexts{{KeyPathHostText, std::string(DefaultKeyPathText)}};

std::string Describe(const RMValue *v, std::uint32_t size)
{
    return Hex(v->Root) + ", " + Quoted(v->KeyPath) + ", " + Quoted(v->ValueName) + ", " +
           std::to_string(v->ValueType) + ", " + std::to_string(size);
}

}  // namespace

void ResetRegistry()
{
    ResetStore();
    hostTexts.clear();
    hostTexts[KeyPathHostText] = std::string(DefaultKeyPathText);
}

void SetHostText(int number, std::optional<std::string> text) { hostTexts[number] = std::move(text); }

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
// written, 0: the record names no key or value, or the store refused it.
extern "C" int XPCALL _RMSetValue(RMValue *value)
{
    Log("_RMSetValue", Describe(value, value->WriteSize));
    if (!value->KeyPath || !value->ValueName)
        return 0;
    const auto *bytes = static_cast<const std::uint8_t *>(value->Data);
    std::vector<std::uint8_t> data;
    if (value->WriteSize != 0)
        data.assign(bytes, bytes + value->WriteSize);
    return PutValue(value->Root, value->KeyPath, value->ValueName, value->ValueType, std::move(data)) ? 1 : 0;
}
