// host: runs a stand-in host script natively (see standin/script/script.h).
//
//   host <script>     the script file
//   host -            the script from standard input
//
// The add-on is linked in: `load` hands DllMain process attach directly,
// `unload` process detach, and the dialogs are the scripted ones of
// standin/native/dialogs.h, built from the compiled resources of the build.
// Screenshots are skipped, as no window is shown.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>

#include "standin/native/dialogs.h"
#include "standin/native/resfile.h"
#include "standin/core/calllog.h"
#include "standin/script/script.h"
#include "standin/core/session.h"

namespace {

using standin::ControlKind;
using standin::DialogStep;
using standin::ShownControl;

// What a click on this control does, from the add-on's templates: the
// scripted dialogs are told in advance which radio button is chosen and
// which check boxes change.
enum class ClickKind { Radio, Check, None };

ClickKind KindOfClick(int id)
{
    const auto entries = standin::ReadResFile(EXPLODE_RES_FILE);
    if (!entries)
        return ClickKind::None;
    for (const auto &entry : *entries) {
        if (!entry.type.isOrdinal || entry.type.ordinal != standin::ResTypeDialog)
            continue;
        const auto t = standin::ParseDialogEx(entry.data);
        const standin::DialogItem *item = t ? t->Item(id) : nullptr;
        if (!item || item->Kind() != ControlKind::Button)
            continue;
        switch (standin::ButtonKindOfStyle(item->style)) {
        case standin::ButtonKind::Radio:
        case standin::ButtonKind::AutoRadio: return ClickKind::Radio;
        case standin::ButtonKind::CheckBox:
        case standin::ButtonKind::AutoCheckBox:
        case standin::ButtonKind::ThreeState:
        case standin::ButtonKind::AutoThreeState: return ClickKind::Check;
        default: break;
        }
    }
    return ClickKind::None;
}

class NativePlatform : public standin::ScriptPlatform {
public:
    bool Load(const std::string &, std::string *why) override
    {
        if (loaded_) {
            *why = "the add-on is loaded already";
            return false;
        }
        standin::LoadAddon();
        loaded_ = true;
        return true;
    }

    bool Unload(std::string *why) override
    {
        if (!loaded_) {
            *why = "the add-on is not loaded";
            return false;
        }
        standin::UnloadAddon();
        loaded_ = false;
        return true;
    }

    HINSTANCE Module() const override { return loaded_ ? standin::AddonModule() : nullptr; }

    bool RunThread(std::string *why) override
    {
        if (!loaded_) {
            *why = "the add-on is not loaded";
            return false;
        }
        standin::CallDllMain(DLL_THREAD_ATTACH);
        standin::CallDllMain(DLL_THREAD_DETACH);
        return true;
    }

    void QueueAnswer(const standin::DialogAnswerSteps &steps) override
    {
        standin::DialogAnswer answer;
        for (const DialogStep &step : steps) {
            switch (step.kind) {
            case DialogStep::Kind::Type: answer.typed[step.id] = step.text; break;
            case DialogStep::Kind::Click:
                switch (KindOfClick(step.id)) {
                case ClickKind::Radio: answer.clickRadio = step.id; break;
                case ClickKind::Check: answer.toggle.push_back(step.id); break;
                case ClickKind::None:
                    faults_.push_back("the script clicks " + std::to_string(step.id) +
                                      ", which is no radio button or check box of any template");
                    break;
                }
                break;
            case DialogStep::Kind::Screenshot: break;
            case DialogStep::Kind::Press: answer.closeWith = step.id; break;
            }
        }
        standin::QueueDialogAnswer(answer);
    }

    std::vector<standin::ShownDialog> DialogsShown() const override { return standin::DialogsShownByControl(); }

    std::vector<std::string> DialogFaults() const override
    {
        std::vector<std::string> out = faults_;
        for (const auto &e : standin::DialogErrors())
            out.push_back(e);
        return out;
    }

    bool DescribeModule(std::vector<std::string> *, std::string *why) const override
    {
        *why = "the native host links the add-on in: there is no module image to read";
        return false;
    }

private:
    bool loaded_ = false;
    std::vector<std::string> faults_;
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: host <script>|-\n";
        return 2;
    }
    const std::string name = argv[1];
    // Only tests that compare the calls switch the log on (`log on`): a
    // long run keeps counts, never a record per call.
    standin::SetLogging(false);
    NativePlatform platform;
    if (name == "-")
        return standin::RunScript(std::cin, "stdin", platform, std::cout);
    std::ifstream in(name, std::ios::binary);
    if (!in || standin::IsDirectory(name)) {
        std::cerr << "host: cannot read " << name << (in ? ": it is a directory" : "") << "\n";
        return 1;
    }
    return standin::RunScript(in, name, platform, std::cout);
}
