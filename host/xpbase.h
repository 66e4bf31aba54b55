// The one place where the Windows build and the native build differ.
//
// Windows: the cross toolchain's own <windows.h> supplies the types, the
// calling conventions and wsprintfA (from user32).
// Native (-m32 tests, sanitizers, fuzzing): the same names are defined here,
// and wsprintfA is provided by whatever stands in for Windows (the stand-in
// host), so the add-on's sources compile unchanged against either.
#pragma once

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <cstdint>
using BOOL = int;
using DWORD = std::uint32_t;
using LPVOID = void *;
using HINSTANCE = struct HINSTANCE__ *;
#  define WINAPI
#  ifndef TRUE
#    define TRUE 1
#  endif
#  ifndef FALSE
#    define FALSE 0
#  endif
#  define DLL_PROCESS_DETACH 0
#  define DLL_PROCESS_ATTACH 1
#  define DLL_THREAD_ATTACH 2
#  define DLL_THREAD_DETACH 3
extern "C" int wsprintfA(char *buffer, const char *format, ...);
#endif

// Every host service and every routine the host calls back is C-named and
// cdecl, whatever the compiler's default.
#define XPCALL __attribute__((cdecl))
