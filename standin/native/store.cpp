// The stand-in's own registry store, in memory, and wsprintfA in place of
// the Windows one.
#include "standin/core/registry.h"
#include "standin/native/harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "host/host.h"
#include "standin/core/calllog.h"
#include "standin/core/text.h"

namespace standin {
namespace {

using KeyId = std::pair<std::uint32_t, std::string>;

std::map<KeyId, std::map<std::string, RegistryValue>> store;
}  // namespace

void ResetStore() { store.clear(); }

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

bool PutValue(std::uint32_t root, const std::string &keyPath, const std::string &name, std::uint32_t type,
              std::vector<std::uint8_t> data)
{
    store[{root, keyPath}][name] = RegistryValue{type, std::move(data)};
    return true;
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

// As the Windows one: no buffer size, at most 1024 characters and the NUL.
// The whole result is copied to the destination, so a caller whose buffer
// is too small overruns it, and AddressSanitizer shows where.
extern "C" int wsprintfA(char *buffer, const char *format, ...)
{
    standin::Log("wsprintfA", standin::Quoted(format));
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
