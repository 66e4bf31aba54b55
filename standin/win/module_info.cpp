// Walks the PE headers of a loaded module. The image is mapped as the
// loader laid it out, so every RVA is an offset from the module handle.
#include "standin/win/module_info.h"

#include <psapi.h>

#include <cstdio>
#include <cstring>

#include "standin/core/text.h"

namespace standin::win {
namespace {

// Takes its string by value, so the caller's copy keeps its case. Only A to Z change, whatever the
// locale; other bytes pass through untouched.
std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Both separators count, so "C:\a/b.dll" gives "b.dll". A path without one is returned whole.
std::string FileName(const std::string &path)
{
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ModulePath(HMODULE module)
{
    char path[MAX_PATH];
    // The length returned, not a terminator, sets the string's size, so a failed call (0) gives an
    // empty string.
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    return std::string(path, n);
}

// the modules of this process whose file is not in the Windows folder
std::vector<std::string> ModulesOutsideWindows()
{
    HMODULE modules[512];
    DWORD needed = 0;
    std::vector<std::string> out;
    // A failed listing becomes a single entry that the report prints in place of the names; the
    // description itself still succeeds.
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed))
        return {"(the modules of the process cannot be listed)"};
    char windowsDir[MAX_PATH];
    // The call fills the buffer before the string is built from it, because constructor arguments
    // are evaluated first. Both sides of the comparison below are lowered because Windows paths
    // ignore case.
    const std::string windows = Lower(std::string(windowsDir, GetWindowsDirectoryA(windowsDir, sizeof windowsDir)));
    // needed is in bytes and may exceed what the array holds, hence the second bound. With 4-byte
    // handles, 12 bytes mean 3 modules.
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 512; ++i) {
        const std::string path = ModulePath(modules[i]);
        if (Lower(path).compare(0, windows.size(), windows) != 0)
            out.push_back(FileName(path));
    }
    return out;
}

}  // namespace

// Appends to lines as it walks headers, exports, imports and then the process's modules. A refusal
// stops the walk at once with why set, and lines keeps what was appended until then.
bool DescribeLoadedModule(HMODULE module, std::vector<std::string> *lines, std::string *why)
{
    if (!module) {
        *why = "no module is loaded";
        return false;
    }
    const auto *base = reinterpret_cast<const std::uint8_t *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    // Only the address is computed here. The test below reads Signature after e_magic has matched,
    // since || stops at the first mismatch.
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt->Signature != IMAGE_NT_SIGNATURE) {
        *why = "the module has no PE image";
        return false;
    }
    lines->push_back("module " + FileName(ModulePath(module)) + " at " + Hex(reinterpret_cast<std::uintptr_t>(module)));

    const IMAGE_DATA_DIRECTORY &exportDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (exportDir.VirtualAddress == 0 || exportDir.Size == 0) {
        lines->push_back("exports: none (no export table)");
    } else {
        const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + exportDir.VirtualAddress);
        lines->push_back("exports: " + std::to_string(exports->NumberOfNames) + " names, " +
                         std::to_string(exports->NumberOfFunctions) + " functions");
        // Only names are refused: a table that exports purely by ordinal has functions but no
        // names, and passes.
        if (exports->NumberOfNames != 0) {
            *why = "the module exports names";
            return false;
        }
    }

    // A null name yields the executable that started the process, whose exports the host imports
    // are compared with.
    const HMODULE host = GetModuleHandleA(nullptr);
    const IMAGE_DATA_DIRECTORY &importDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const auto *descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + importDir.VirtualAddress);
    // The descriptor array has no count; an entry whose Name is zero ends it. A zero
    // VirtualAddress means no imports, and is tested first so that the image's own header is not
    // read as a descriptor.
    for (; importDir.VirtualAddress != 0 && descriptor->Name != 0; ++descriptor) {
        const std::string dll = reinterpret_cast<const char *>(base + descriptor->Name);
        const bool fromHost = Lower(dll) == "qorvex.exe";
        // OriginalFirstThunk leads to the names, which survive loading, while the loader
        // overwrites the FirstThunk entries with addresses. Walking both tables in step pairs each
        // name with the address it was bound to.
        const DWORD names = descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
        const auto *lookup = reinterpret_cast<const IMAGE_THUNK_DATA32 *>(base + names);
        const auto *bound = reinterpret_cast<const IMAGE_THUNK_DATA32 *>(base + descriptor->FirstThunk);
        std::vector<std::string> entries;
        for (; lookup->u1.AddressOfData != 0; ++lookup, ++bound) {
            std::string name;
            // The top bit marks an import by number: 0x8000000C becomes "#12". Otherwise the value
            // is the RVA of a hint followed by the name.
            if (IMAGE_SNAP_BY_ORDINAL32(lookup->u1.Ordinal)) {
                name = "#" + std::to_string(IMAGE_ORDINAL32(lookup->u1.Ordinal));
            } else {
                const auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + lookup->u1.AddressOfData);
                name = reinterpret_cast<const char *>(byName->Name);
            }
            const std::uintptr_t address = bound->u1.Function;
            std::string entry = "  " + name + " -> " + Hex(address);
            if (fromHost) {
                // An ordinal import from the host has no name to look up, so it counts as not
                // exported and is refused below.
                const FARPROC own = name[0] == '#' ? nullptr : GetProcAddress(host, name.c_str());
                if (!own) {
                    *why = "the module imports " + name + " from qorvex.exe, which exports no such service";
                    return false;
                }
                // Finding the name is not enough: the address the module will call must be the
                // very one that the host exports.
                if (reinterpret_cast<std::uintptr_t>(own) != address) {
                    *why = "the import " + name + " is bound to " + Hex(address) + ", not to qorvex.exe's " +
                           Hex(reinterpret_cast<std::uintptr_t>(own));
                    return false;
                }
                entry += " = qorvex.exe's export";
            }
            entries.push_back(entry);
        }
        // This line is added after its entries were gathered, because it states their count and,
        // for the host, that every one passed.
        lines->push_back("imports from " + dll + ": " + std::to_string(entries.size()) +
                         (fromHost ? " host services, each bound to qorvex.exe's export of its name" : ""));
        lines->insert(lines->end(), entries.begin(), entries.end());
    }

    std::string outside;
    for (const auto &m : ModulesOutsideWindows())
        outside += " " + m;
    lines->push_back("modules from outside the Windows folder:" + outside);
    return true;
}

}  // namespace standin::win
