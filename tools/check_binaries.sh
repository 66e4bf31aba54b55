#!/bin/sh
# Checks what the built add-on may depend on and offers, from its binaries:
# - the native library's only undefined symbols are the host's services,
#   wsprintfA and the C library's memory functions, and it has no static
#   constructors;
# - explode.dll exports no names, imports from qorvex.exe exactly the host
#   services that the add-on's code calls, needs no DLL beyond qorvex.exe,
#   kernel32, user32 and msvcrt, and is rebuilt byte for byte the same;
# - in explode.dll the selection request's cell and area are writable data
#   and both dialog templates give their controls' classes as ordinals
#   (tools/check_dll.py).
set -eu
cd "$(dirname "$0")/.."
native=build/native/libexplode_addon.a
dll=build/win/explode.dll
fail=0
bad() { echo "FAIL: $*"; fail=1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

# The host's export names, from the module-definition file.
sed -n '/^EXPORTS/,$p' host/qorvex.def | sed '1d;s/[[:space:]]//g;/^;/d;/^$/d' | sort >"$tmp/host"

# Link the library's objects into one, so that references between them resolve.
(cd "$tmp" && ar x "$OLDPWD/$native" && ld -m elf_i386 -r -o all.o ./*.o)
nm -u "$tmp/all.o" | awk '{print $2}' | sort >"$tmp/undef"
grep -vxF -f "$tmp/host" "$tmp/undef" | grep -vxE 'wsprintfA|memmove|memcpy|memset' >"$tmp/other" || true
[ -s "$tmp/other" ] && bad "native library needs more than host services: $(tr '\n' ' ' <"$tmp/other")"
grep -xF -f "$tmp/host" "$tmp/undef" >"$tmp/called"
if objdump -h "$tmp/all.o" | grep -qE '\.(init_array|ctors|fini_array|dtors)'; then
    bad "native library has static constructors or destructors"
fi
nm "$tmp/all.o" | grep -qE ' (malloc|calloc|realloc|free|_Znwj|_Znaj)$' && bad "native library allocates memory"

objdump_w=i686-w64-mingw32-objdump
$objdump_w -p "$dll" >"$tmp/pe"
# export table: no names
if grep -q 'There is an export table' "$tmp/pe"; then
    names=$(sed -n '/^Number in:/,/^Table Addresses/s/.*\[Name Pointer\/Ordinal\] Table[[:space:]]*\([0-9a-f]*\)/\1/p' "$tmp/pe")
    [ "$names" = 00000000 ] || bad "explode.dll exports names (name table count: ${names:-unreadable})"
fi
awk '/DLL Name:/ {dll=$3} /^\t[0-9a-f]+\t +[0-9]+ +[^ ]+$/ {print dll, $3}' "$tmp/pe" >"$tmp/imports"
cut -d' ' -f1 "$tmp/imports" | sort -u | tr 'A-Z' 'a-z' >"$tmp/dlls"
grep -vxE 'kernel32\.dll|user32\.dll|msvcrt\.dll|qorvex\.exe' "$tmp/dlls" >"$tmp/otherdlls" || true
[ -s "$tmp/otherdlls" ] && bad "explode.dll needs other DLLs: $(tr '\n' ' ' <"$tmp/otherdlls")"
awk '$1 == "qorvex.exe" {print $2}' "$tmp/imports" | sort >"$tmp/dllhost"
diff "$tmp/called" "$tmp/dllhost" >"$tmp/hostdiff" || bad "explode.dll's imports from qorvex.exe differ from the services the code calls: $(cat "$tmp/hostdiff")"
[ -s "$tmp/dllhost" ] || bad "explode.dll imports nothing from qorvex.exe"

# In the DLL itself: the selection request's cell and the area it points at
# lie in writable sections (the host may store into both), and every control
# of both dialog templates carries its class as a predefined ordinal.
/usr/bin/python3 tools/check_dll.py "$dll" >"$tmp/dllcheck" || bad "explode.dll: $(cat "$tmp/dllcheck")"
[ "$fail" = 0 ] && sed 's/^/  /' "$tmp/dllcheck"

# The same sources give the same bytes.
cmake -S . -B "$tmp/win2" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/win2" --target explode >/dev/null
cmp -s "$dll" "$tmp/win2/explode.dll" || bad "a second build of explode.dll differs"

if [ "$fail" = 0 ]; then
    echo "binaries: ok ($(wc -l <"$tmp/dllhost") host services imported; DLLs: $(tr '\n' ' ' <"$tmp/dlls"))"
fi
exit "$fail"
