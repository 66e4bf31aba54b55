// What the Windows loader made of the add-on's DLL, read from its image in
// memory: its exports, and its imports with the addresses they are bound to.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace standin::win {

// Lines about the module: its export table, its imports DLL by DLL, and
// the modules of the process that do not come from the Windows folder.
// False with the reason when the DLL exports a name, or imports from
// qorvex.exe anything that is not one of this program's exports or is not
// bound to that export.
bool DescribeLoadedModule(HMODULE module, std::vector<std::string> *lines, std::string *why);

}  // namespace standin::win
