// The script's actions (see standin/script/script.h for what each does),
// and the one table the runner finds them in.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "explode/path.h"
#include "settings/persist.h"
#include "standin/core/calllog.h"
#include "standin/core/drawing.h"
#include "standin/core/platform.h"
#include "standin/core/registry.h"
#include "standin/core/session.h"
#include "standin/script/drawfile.h"
#include "standin/script/runner.h"
#include "standin/script/script.h"

namespace standin::script {

// Each row gives an action's word, its least and greatest number of arguments and the Runner
// method that carries it out; the null row ends the table. The methods index their required
// arguments without checking the count, so a minimum here must not drop below what its method
// reads. They write results to out_ and give up by throwing Stop with the reason. Some state lasts
// from one action to the next: the answer steps in pending_, the place reached in the call log,
// and the warnings and faults of the current drawing.
const ActionRow Actions[] = {
    {"load", 0, 1, &Runner::Load},
    {"unload", 0, 0, &Runner::Unload},
    {"thread", 0, 0, &Runner::Thread},
    {"notify", 1, 1, &Runner::Notify},
    {"hosttext", 1, AnyNumber, &Runner::HostText},
    {"drawing", 1, 1, &Runner::Drawing},
    {"select", 0, AnyNumber, &Runner::Select},
    {"command", 1, 1, &Runner::Command},
    {"about", 0, 0, &Runner::About},
    {"answer", 2, AnyNumber, &Runner::Answer},
    {"registry", 0, AnyNumber, &Runner::Registry},
    {"save", 1, 1, &Runner::Save},
    {"print", 0, 0, &Runner::Print},
    {"log", 0, 1, &Runner::Log},
    {"imports", 0, 0, &Runner::Imports},
    {"expect", 1, AnyNumber, &Runner::Expect},
    {nullptr, 0, 0, nullptr},
};

namespace {

// The steps of `answer`, by their word.
const Row<DialogStep::Kind> AnswerSteps[] = {
    {"type", 1, AnyNumber, DialogStep::Kind::Type},
    {"click", 1, 1, DialogStep::Kind::Click},
    {"screenshot", 1, AnyNumber, DialogStep::Kind::Screenshot},
    {"press", 1, 1, DialogStep::Kind::Press},
    {nullptr, 0, 0, DialogStep::Kind::Press},
};

}  // namespace

void Runner::Load(const Args &a)
{
    // Counted before loading, so that a table left from an earlier load is not reported as this
    // one's.
    const std::size_t before = RegisterCalls().size();
    std::string why;
    if (!LoadModule(a.size() > 0 ? a[0] : std::string("explode.dll"), &why))
        throw Stop{"load: " + why};
    out_ << "loaded; module " << AddressText(LoadedModule()) << "\n";
    // Loading without registering a table is reported but does not stop the script.
    if (RegisterCalls().size() == before) {
        out_ << "no table registered\n";
        return;
    }
    out_ << "table " << AddressText(RegisterCalls().back()) << " registered; ModuleHandle "
         << AddressText(HandleAtRegister()) << " when _XPRegCmd was entered\n";
}

void Runner::Unload(const Args &)
{
    // As in Load, the count taken beforehand tells whether this unload withdrew a table or an
    // earlier one did.
    const std::size_t before = UnregisterCalls().size();
    std::string why;
    if (!UnloadModule(&why))
        throw Stop{"unload: " + why};
    out_ << "unloaded";
    if (UnregisterCalls().size() > before)
        out_ << "; table " << AddressText(UnregisterCalls().back()) << " withdrawn";
    else
        out_ << "; no table withdrawn";
    out_ << "\n";
}

void Runner::Thread(const Args &)
{
    std::string why;
    if (!RunModuleThread(&why))
        throw Stop{"thread: " + why};
    // These are running totals, not the calls made by this thread alone; compare them with the
    // output of an earlier `thread` to see a change.
    out_ << "a thread started and ended; _XPRegCmd " << RegisterCalls().size() << ", _XPUnregCmd "
         << UnregisterCalls().size() << " so far\n";
}

void Runner::Notify(const Args &a)
{
    // The qualification is needed: inside this method a plain Notify would find the member and not
    // the function in standin.
    if (!standin::Notify(static_cast<std::uint32_t>(Number(a[0], "event code"))))
        throw Stop{"notify: no table is registered"};
    out_ << "notified " << a[0] << "\n";
}

void Runner::HostText(const Args &a)
{
    SetHostText(Int(a[0], "text number"), a.From(1));
    out_ << "host text " << a[0] << " = " << Quoted(a.From(1)) << "\n";
}

void Runner::Drawing(const Args &a)
{
    std::string why;
    // Tested first so that a directory gets its own message, whatever LoadDrawing would make of
    // one.
    if (IsDirectory(a[0]))
        throw Stop{"drawing: " + a[0] + " is a directory"};
    if (!LoadDrawing(a[0], &why))
        throw Stop{"drawing: " + why};
    out_ << "drawing " << a[0] << ": " << LiveEntities().size() << " entities\n";
    // a new drawing starts its warnings and faults afresh
    warningsSeen_ = 0;
    // Reached only after a successful load; when either check above throws, the old counts and
    // faults stay.
    drawingFaults_.clear();
    guardFaults_.clear();
}

// Turns an id as written in the script into the number of a live entity, or stops the script;
// callers never see 0.
int Runner::LiveOf(const std::string &word) const
{
    const long long id = Number(word, "id");
    // The range is checked before the cast below, which would otherwise turn 4294967296 into id 0
    // and pick the wrong entity.
    if (id < 0 || id > UINT32_MAX)
        throw Stop{"id " + word + " is out of range"};
    const int entity = LiveEntityOfId(static_cast<std::uint32_t>(id));
    if (entity == 0)
        throw Stop{"no live entity has id " + word};
    return entity;
}

// Words add to the selection in the order written, and repeats are kept: `all 7` holds the entity
// with id 7 twice. With no words, or just `none`, the selection is empty and the outcome 0.
void Runner::Select(const Args &a)
{
    int outcome = 0;
    std::vector<Entity> entities;
    std::vector<int> chosen;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "outcome") {
            // This also ensures that the number read by a[++i] exists. In `7 outcome 2` the word
            // is at 1 and 1 + 2 equals the size 3; a bare `outcome` stops the script.
            if (i + 2 != a.size())
                throw Stop{"select: outcome <n> ends the line"};
            outcome = Int(a[++i], "outcome");
        } else if (a[i] == "all") {
            for (const int e : LiveEntities())
                chosen.push_back(e);
        } else if (a[i] == "none") {
        } else {
            chosen.push_back(LiveOf(a[i]));
        }
    }
    // Done after the whole line is parsed, so a bad word stops the script before ScriptSelection
    // is called.
    for (const int e : chosen)
        entities.push_back(Address(e));
    ScriptSelection(outcome, entities);
    out_ << "selection of " << entities.size() << " entities, outcome " << outcome << "\n";
}

void Runner::Command(const Args &a)
{
    // CmdEndCount is cumulative, so the difference printed below is what this command added. It
    // can be 0 while the command is still running.
    const int ends = CmdEndCount();
    if (!RunCommand(a[0]))
        throw Stop{"command: no command " + a[0] + " in a registered table"};
    out_ << "command " << a[0] << ": _CmdEnd " << CmdEndCount() - ends << "x"
         << (CommandRunning() ? ", still running" : "") << "\n";
    PrintOutcomes();
}

void Runner::PrintOutcomes()
{
    for (const EntityOutcome &o : TakeOutcomes()) {
        out_ << "outcome " << IdOfEntity(o.entity) << " " << OutcomeName(o.kind);
        // Just these two kinds carry figures: Converted prints sampled, kept and the largest drop,
        // Restored only sampled. Other kinds end after their name.
        if (o.kind == EntityOutcome::Kind::Converted)
            out_ << " " << o.sampled << " " << o.kept << " " << RealField(static_cast<float>(o.largestDrop));
        else if (o.kind == EntityOutcome::Kind::Restored)
            out_ << " " << o.sampled;
        out_ << "\n";
    }
}

void Runner::About(const Args &)
{
    // Taken before the call for the same difference as in Command.
    const int ends = CmdEndCount();
    if (!RunAbout())
        throw Stop{"about: no table is registered"};
    out_ << "about: _CmdEnd " << CmdEndCount() - ends << "x\n";
}

// Gathers one step per call in pending_ and hands over the whole batch when a press arrives. So
// type, click and press on three lines make one answer of 3 steps, and steps with no press after
// them are never queued.
void Runner::Answer(const Args &a)
{
    const Args rest = a.Shifted(1);
    // The step's own word is shifted off first, so the limits in AnswerSteps count only what
    // follows it.
    const auto *row = Find(AnswerSteps, a[0], rest, "answer " + a[0]);
    if (!row)
        throw Stop{"answer: unknown step \"" + a[0] + "\""};
    DialogStep step;
    step.kind = row->run;
    // A screenshot takes a text where the other steps take a control ID, so its first word must
    // not be parsed as a number.
    if (step.kind == DialogStep::Kind::Screenshot) {
        step.text = rest.From(0);
    } else {
        step.id = Int(rest[0], "control ID");
        if (step.kind == DialogStep::Kind::Type) {
            // in double quotes, the text keeps the blanks around it
            step.text = rest.From(1);
            // The size test keeps a lone quote mark from counting as both the opening and the
            // closing one; two quote marks give an empty text.
            if (step.text.size() >= 2 && step.text.front() == '"' && step.text.back() == '"')
                step.text = step.text.substr(1, step.text.size() - 2);
        }
    }
    pending_.push_back(step);
    if (step.kind == DialogStep::Kind::Press) {
        // Queued before pending_ is cleared, and the clearing lets the next answer start from
        // nothing.
        QueueDialogSteps(pending_);
        out_ << "answer of " << pending_.size() << " steps for the next dialog\n";
        pending_.clear();
    }
}

void Runner::Registry(const Args &a)
{
    // The key path is looked up on each call, so a `hosttext` that changes text 3053 affects the
    // next `registry`.
    const auto path = KeyPathNow();
    if (!path)
        throw Stop{"registry: host text 3053 is missing"};
    // With arguments the bytes are stored first and the line below shows the value afterwards;
    // without them the action only shows it.
    if (a.size() > 0) {
        const std::vector<std::uint8_t> bytes = HexBytes(a.From(0));
        PutValue(RootCurrentUser, *path, ValueName, RegBinary, bytes);
    }
    out_ << "registry HKCU\\" << *path << " " << ValueName << ": " << StoredValueText() << "\n";
}

void Runner::Save(const Args &a)
{
    std::string why;
    if (!SaveDrawing(a[0], &why))
        throw Stop{"save: " + why};
    out_ << "saved " << a[0] << ": " << LiveEntities().size() << " entities\n";
}

void Runner::Print(const Args &)
{
    // Entity numbers start at 1, which is why the end is inclusive. Entities in every state are
    // listed, not only the live ones that `save` counts.
    for (int e = 1; e <= EntityCount(); ++e) {
        const Kind kind = KindOfEntity(e);
        out_ << "#" << e << " id " << IdOfEntity(e) << " layer " << LayerOfEntity(e) << " " << KindName(kind) << " "
             << StateName(StateOf(e)) << " size " << RecordSize(e);
        // Only a path is read as one; the other kinds end after their record size.
        if (kind == Kind::Path) {
            const PathView p = ReadPath(e);
            out_ << " EntSize " << p.entSize << " nodes " << p.nodeCount << " SegTotal " << RealField(p.segTotal)
                 << ((p.pathFlags & PathClosed) ? " closed" : " open");
        }
        out_ << "\n";
    }
}

void Runner::Log(const Args &a)
{
    if (a.size() == 1) {
        if (a[0] != "on" && a[0] != "off")
            throw Stop{"log: on, off or nothing"};
        SetLogging(a[0] == "on");
        out_ << "call log " << a[0] << "\n";
        return;
    }
    if (!LoggingOn()) {
        // only the counts are kept while the log is off
        out_ << "  call log off; since the drawing was loaded: _ECalPt2 " << CalPtCalls() << ", _DistP2L "
             << DistCalls() << ", DLClone " << CloneCalls() << ", DLResize " << ResizeCalls() << "\n";
        return;
    }
    const auto &calls = CallLog();
    // A log shorter than what was already shown must have been emptied, so printing starts over:
    // with 12 shown and 5 calls now, all 5 are printed.
    if (logShown_ > calls.size())
        logShown_ = 0;
    // logShown_ is a member and keeps its value, so the next `log` prints only the calls added
    // since.
    for (; logShown_ < calls.size(); ++logShown_)
        out_ << "  " << calls[logShown_] << "\n";
}

void Runner::Imports(const Args &)
{
    std::vector<std::string> lines;
    std::string why;
    // The lines are collected before any is printed, so a failure leaves no partial list in the
    // output.
    if (!DescribeModule(&lines, &why))
        throw Stop{"imports: " + why};
    for (const auto &l : lines)
        out_ << l << "\n";
}

}  // namespace standin::script
