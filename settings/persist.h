// Storing the settings record in the registry value "ExplOpt", and the
// EXPLOPT command that edits it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/frame.h"
#include "host/host.h"

#pragma pack(push, 1)
// Describes one registry value to _RMGetValue and _RMSetValue.
struct RMValue {
    std::uint32_t Root;         // 0  predefined root key
    char *KeyPath;              // 4  key path below Root
    const char *ValueName;      // 8  value name
    void *Data;                 // 12 data buffer
    std::uint32_t DataSize;     // 16 the most a read may place in Data
    std::uint32_t ValueType;    // 20 registry value type
    std::uint32_t WriteSize;    // 24 bytes to write
    std::uint32_t Reserved;     // 28 0
};
#pragma pack(pop)
static_assert(sizeof(RMValue) == 32);
static_assert(offsetof(RMValue, Root) == 0);
static_assert(offsetof(RMValue, KeyPath) == 4);
static_assert(offsetof(RMValue, ValueName) == 8);
static_assert(offsetof(RMValue, Data) == 12);
static_assert(offsetof(RMValue, DataSize) == 16);
static_assert(offsetof(RMValue, ValueType) == 20);
static_assert(offsetof(RMValue, WriteSize) == 24);
static_assert(offsetof(RMValue, Reserved) == 28);

constexpr std::uint32_t RootCurrentUser = 0x80000001;
constexpr std::uint32_t RegBinary = 3;
// the host text that starts the key path
constexpr int KeyPathHostText = 3053;
// The key path is KeyFormat with the host text and the vendor, as wsprintfA
// formats it; the value under it is ValueName.
constexpr char KeyFormat[] = "%s\\XP\\Orvane\\%s\\";
constexpr char KeyVendor[] = "Kerfonet (Quimbel)";
constexpr char ValueName[] = "ExplOpt";

extern RMValue LoadRMValue;
extern RMValue StoreRMValue;
extern char LoadKeyBuf[255];
extern char StoreKeyBuf[256];

// Writes the 20 bytes of the settings record to the stored value.
void StoreExplOpt(void);
// The read of the stored value, LoadExplOpt, and EXPLOPT's entry,
// ExplOptCmd, are declared with the notification and the table that call
// them (frame/frame.h).
