// The stand-in host's program: runs a script (see standin/script/script.h)
// against the stand-in host, natively as `host`, with the add-on linked in,
// and on Windows as qorvex.exe, which loads the real explode.dll and
// exports every host service under its name (host/qorvex.def).
//
//   host <script>     the script file
//   host -            the script from standard input
//
// What differs between the two programs is the platform's
// (standin/core/platform.h): natively `load` hands DllMain process attach
// directly, the dialogs are scripted ones built from the compiled
// resources of the build and screenshots are skipped; on Windows the
// dialogs are real ones and the registry is the real one.
#include <fstream>
#include <iostream>
#include <string>

#include "standin/core/calllog.h"
#include "standin/core/platform.h"
#include "standin/script/script.h"

int main(int argc, char **argv)
{
    standin::PrepareOutput();
    const char *program = standin::ProgramName();
    if (argc != 2) {
        std::cerr << "usage: " << program << " <script>|-\n";
        return 2;
    }
    const std::string name = argv[1];
    // Only tests that compare the calls switch the log on (`log on`): a
    // long run keeps counts, never a record per call.
    standin::SetLogging(false);
    if (name == "-")
        return standin::RunScript(std::cin, "stdin", std::cout);
    std::ifstream in(name, std::ios::binary);
    if (!in || standin::IsDirectory(name)) {
        std::cerr << program << ": cannot read " << name << (in ? ": it is a directory" : "") << "\n";
        return 1;
    }
    return standin::RunScript(in, name, std::cout);
}
