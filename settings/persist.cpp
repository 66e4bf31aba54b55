// The settings record in the registry: HKEY_CURRENT_USER, key
// "<host text 3053>\XP\Orvane\Kerfonet (Quimbel)\", value "ExplOpt", the 20
// bytes of the record as REG_BINARY. The host does the registry work.
#include "settings/persist.h"
#include "settings/settings.h"

namespace {

constexpr std::size_t Length(const char *s)
{
    std::size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

// Formats the key path into buf. A host text so long that the path would
// not fit is refused (false) rather than cut, since a cut path names
// another key; nothing is written to buf then.
template <std::size_t N>
bool BuildKeyPath(char (&buf)[N])
{
    const char *hostText = _RscAdr(KeyPathHostText);
    // Without a host text there is no key to name, and the length check
    // below would read through the null pointer: the registry is not asked.
    if (!hostText)
        return false;
    // the format's fixed characters, the vendor and the closing NUL
    constexpr std::size_t fixed = (sizeof(KeyFormat) - 1 - 4) + Length(KeyVendor) + 1;
    std::size_t hostLength = 0;
    while (hostText[hostLength] != '\0' && hostLength < N)
        ++hostLength;
    if (hostLength + fixed > N)
        return false;
    wsprintfA(buf, KeyFormat, hostText, KeyVendor);
    return true;
}

}  // namespace

char LoadKeyBuf[255] = {};
char StoreKeyBuf[256] = {};

RMValue LoadRMValue = {
    /* 0  Root      */ RootCurrentUser,
    /* 4  KeyPath   */ LoadKeyBuf,
    /* 8  ValueName */ ValueName,
    /* 12 Data      */ &ExplSettings,
    /* 16 DataSize  */ sizeof(ExplOptData),
    /* 20 ValueType */ RegBinary,
    /* 24 WriteSize */ 0,
    /* 28 Reserved  */ 0,
};

RMValue StoreRMValue = {
    /* 0  Root      */ RootCurrentUser,
    /* 4  KeyPath   */ StoreKeyBuf,
    /* 8  ValueName */ ValueName,
    /* 12 Data      */ &ExplSettings,
    /* 16 DataSize  */ sizeof(ExplOptData),
    /* 20 ValueType */ RegBinary,
    /* 24 WriteSize */ 0,
    /* 28 Reserved  */ 0,
};

void LoadExplOpt(void)
{
    if (BuildKeyPath(LoadKeyBuf))
        _RMGetValue(&LoadRMValue);
}

void StoreExplOpt(void)
{
    if (!BuildKeyPath(StoreKeyBuf))
        return;
    StoreRMValue.WriteSize = sizeof(ExplOptData);
    _RMSetValue(&StoreRMValue);
}
