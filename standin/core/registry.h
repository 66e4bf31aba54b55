// The stand-in host's registry and texts: _RscAdr, _RMGetValue and
// _RMSetValue over an in-memory store of its own, and wsprintfA in place of
// the Windows one.
//
// Keys and values are found by their text exactly as the caller gave it
// (trailing backslash included), so a test sees the very path the add-on
// built. A key exists on its own, with or without values under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct RegistryValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// The host text 3053 after a reset: the start of the add-on's key path.
inline constexpr char DefaultKeyPathText[] = "Software\\Vorstal";

// Empties the store and puts the host texts back to their defaults.
void ResetRegistry();
// The store's part of that reset; each store (in memory, or the real
// registry) has its own.
void ResetStore();

// Sets the host text with this number; nullopt makes _RscAdr return null.
void SetHostText(int number, std::optional<std::string> text);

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

}  // namespace standin
