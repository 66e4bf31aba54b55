// qorvex.exe: the stand-in host as a Windows program. It exports every
// host service under its name (host/qorvex.def), loads the real
// explode.dll with LoadLibrary, and runs a stand-in host script (see
// standin/script/script.h) with real dialogs and the real registry.
//
//   qorvex.exe <script>     the script file
//   qorvex.exe -            the script from standard input
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "standin/core/calllog.h"
#include "standin/script/script.h"
#include "standin/win/dialogs.h"
#include "standin/win/loader.h"
#include "standin/win/module_info.h"

namespace {

class WindowsPlatform : public standin::ScriptPlatform {
public:
    bool Load(const std::string &dll, std::string *why) override { return standin::win::LoadModule(dll, why); }
    bool Unload(std::string *why) override { return standin::win::UnloadModule(why); }
    HINSTANCE Module() const override { return standin::win::LoadedModule(); }
    bool RunThread(std::string *why) override
    {
        if (!standin::win::LoadedModule()) {
            *why = "the add-on is not loaded";
            return false;
        }
        return standin::win::RunThread(why);
    }
    void QueueAnswer(const standin::DialogAnswerSteps &steps) override { standin::win::QueueDialogSteps(steps); }
    std::vector<standin::ShownDialog> DialogsShown() const override { return standin::DialogsShownByControl(); }
    std::vector<std::string> DialogFaults() const override { return standin::DialogErrors(); }
    bool DescribeModule(std::vector<std::string> *lines, std::string *why) const override
    {
        return standin::win::DescribeLoadedModule(standin::win::LoadedModule(), lines, why);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    // '\n' line ends, as the native host writes them
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc != 2) {
        std::cerr << "usage: qorvex.exe <script>|-\n";
        return 2;
    }
    const std::string name = argv[1];
    // Only tests that compare the calls switch the log on (`log on`): a
    // long run keeps counts, never a record per call.
    standin::SetLogging(false);
    WindowsPlatform platform;
    if (name == "-")
        return standin::RunScript(std::cin, "stdin", platform, std::cout);
    std::ifstream in(name, std::ios::binary);
    if (!in || standin::IsDirectory(name)) {
        std::cerr << "qorvex.exe: cannot read " << name << (in ? ": it is a directory" : "") << "\n";
        return 1;
    }
    return standin::RunScript(in, name, platform, std::cout);
}
