// The stand-in host's registry and texts: _RscAdr, _RMGetValue and
// _RMSetValue over the platform's store (standin/core/platform.h: an
// in-memory one natively, with wsprintfA in place of the Windows one; the
// real registry on Windows).
//
// Natively, keys and values are found by their text exactly as the caller
// gave it (trailing backslash included), so a test sees the very path the
// add-on built. A key exists on its own, with or without values under it.
#pragma once

#include <optional>
#include <string>

#include "standin/core/platform.h"

namespace standin {

// The host text 3053 after a reset: the start of the add-on's key path.
inline constexpr char DefaultKeyPathText[] = "Software\\Vorstal";

// Empties the store and puts the host texts back to their defaults.
void ResetRegistry();

// Sets the host text with this number; nullopt makes _RscAdr return null.
void SetHostText(int number, std::optional<std::string> text);

}  // namespace standin
