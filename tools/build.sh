#!/bin/sh
# Builds both: the native 32-bit library, stand-in host and tests in
# build/native, and explode.dll in build/win. A build folder is configured
# once; after that the build itself runs CMake again where a CMake file
# changed, so a build that is current costs next to nothing.
set -eu
cd "$(dirname "$0")/.."
case $(pwd) in
*'"'* | *'#'*)
    # CMake and make take both as part of their own syntax in the paths
    # they write into the build files
    echo "build.sh: error: the project's path $(pwd) holds \" or #, which the build cannot take: clone it to a path without them" >&2
    exit 1
    ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
configure() {
    dir=$1
    shift
    [ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" "$@" >/dev/null
}
configure build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/native -j "$jobs"
configure build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build/win -j "$jobs"
