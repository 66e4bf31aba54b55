// What the Windows half's files share beside the platform's functions
// (standin/core/platform.h), which standin/win/loader.cpp defines for
// loading.
#pragma once

#include <windows.h>

#include <string>

namespace standin::win {

// "<text> (error <n>)" for the calling thread's last error.
std::string LastErrorText(const std::string &text);

}  // namespace standin::win
