// The script runner: parses one action a line and runs it against the
// stand-in host (session, drawing, registry) and the platform's loader and
// dialogs.
#include "standin/script/script.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include <sys/stat.h>

#include "explode/path.h"
#include "frame/frame.h"
#include "host/host.h"
#include "settings/persist.h"
#include "standin/core/calllog.h"
#include "standin/script/drawfile.h"
#include "standin/core/drawing.h"
#include "standin/core/registry.h"
#include "standin/core/session.h"

namespace standin {
namespace {

constexpr char ValueName[] = "ExplOpt";
constexpr char KeyVendorPart[] = "\\XP\\Orvane\\Kerfonet (Quimbel)\\";

// A line that cannot be run, or an expectation that does not hold.
struct Stop {
    std::string why;
};

std::vector<std::string> Words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// What follows the first n words of the line, blanks before it dropped.
std::string Rest(const std::string &line, std::size_t n)
{
    std::size_t at = 0;
    for (std::size_t w = 0; w < n; ++w) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos)
            return {};
        at = line.find_first_of(" \t", at);
        if (at == std::string::npos)
            return {};
    }
    at = line.find_first_not_of(" \t", at);
    return at == std::string::npos ? std::string() : line.substr(at);
}

long long Number(const std::string &word, const char *what)
{
    long long v = 0;
    const char *first = word.data();
    const char *last = first + word.size();
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        first += 2;
        base = 16;
    }
    const bool negative = first != last && *first == '-';
    const auto [end, ec] = std::from_chars(first, last, v, base);
    if (ec != std::errc() || end != last || (negative && base == 16))
        throw Stop{std::string(what) + " \"" + word + "\" is no integer"};
    return v;
}

int Int(const std::string &word, const char *what)
{
    const long long v = Number(word, what);
    if (v < INT32_MIN || v > INT32_MAX)
        throw Stop{std::string(what) + " " + word + " does not fit 32 bits"};
    return static_cast<int>(v);
}

std::vector<std::uint8_t> HexBytes(const std::string &text)
{
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (const char c : text)
        if (c != ' ')
            digits += c;
    if (digits.size() % 2 != 0)
        throw Stop{"\"" + text + "\" is no whole number of hex bytes"};
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, v, 16);
        if (ec != std::errc() || end != digits.data() + i + 2)
            throw Stop{"\"" + text + "\" is no hex"};
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return bytes;
}

std::string HexText(const std::vector<std::uint8_t> &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (const std::uint8_t b : bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

// The add-on's key path as it would build it now, from host text 3053;
// read without logging, as it is the script's look and not the add-on's.
std::optional<std::string> KeyPathNow()
{
    const bool logging = LoggingOn();
    SetLogging(false);
    const char *text = _RscAdr(KeyPathHostText);
    SetLogging(logging);
    if (!text)
        return std::nullopt;
    return std::string(text) + KeyVendorPart;
}

// ModuleHandle as the table held it when _XPRegCmd was entered
const void *HandleAtRegister()
{
    const auto bytes = TableAtRegister();
    std::uint32_t handle = 0;
    for (int i = 0; i < 4; ++i)
        handle |= static_cast<std::uint32_t>(bytes[offsetof(struct XPCmdTable, ModuleHandle) + i]) << (8 * i);
    return reinterpret_cast<const void *>(static_cast<std::uintptr_t>(handle));
}

std::string StoredValueText()
{
    const auto path = KeyPathNow();
    if (!path)
        return "none (host text 3053 is missing)";
    const auto value = GetValue(RootCurrentUser, *path, ValueName);
    if (!value)
        return "none";
    return "type " + std::to_string(value->type) + " " + std::to_string(value->data.size()) + " bytes " +
           HexText(value->data);
}

class Runner {
public:
    Runner(ScriptPlatform &platform, std::ostream &out) : platform_(platform), out_(out) {}

    // runs one line; throws Stop when it cannot
    void Run(const std::string &line);
    // prints what the last action made the stand-in notice
    void Report();
    int Faults() const { return faults_; }
    bool AnswerPending() const { return !pending_.empty(); }

private:
    void Load(const std::vector<std::string> &w);
    void Unload();
    void Select(const std::vector<std::string> &w);
    void Answer(const std::vector<std::string> &w, const std::string &line);
    void Registry(const std::vector<std::string> &w, const std::string &line);
    void Print();
    void Log();
    void PrintOutcomes();
    void Imports();
    void Expect(const std::vector<std::string> &w, const std::string &line);
    void PrintDialog(const ShownDialog &d);
    const ShownDialog &LastDialog();
    const ShownControl &ShownOf(int id);
    int LiveOf(const std::string &word) const;

    ScriptPlatform &platform_;
    std::ostream &out_;
    DialogAnswerSteps pending_;
    std::vector<ShownDialog> shown_;  // as LastDialog last read them
    std::size_t logShown_ = 0;
    std::size_t dialogsSeen_ = 0;
    // how often each fault of each list has been printed
    std::map<std::string, int> sessionFaults_, drawingFaults_, guardFaults_, dialogFaults_;
    std::size_t warningsSeen_ = 0;
    int faults_ = 0;
};

void Runner::Run(const std::string &line)
{
    const std::vector<std::string> w = Words(line);
    const std::string &action = w[0];
    auto args = [&](std::size_t least, std::size_t most) {
        if (w.size() - 1 < least || w.size() - 1 > most)
            throw Stop{action + ": wrong number of arguments"};
    };
    if (!pending_.empty() && (action == "command" || action == "about" || action == "unload"))
        throw Stop{"the answer before this line has no press"};

    if (action == "load") {
        args(0, 1);
        Load(w);
    } else if (action == "unload") {
        args(0, 0);
        Unload();
    } else if (action == "thread") {
        args(0, 0);
        std::string why;
        if (!platform_.RunThread(&why))
            throw Stop{"thread: " + why};
        out_ << "a thread started and ended; _XPRegCmd " << RegisterCalls().size() << ", _XPUnregCmd "
             << UnregisterCalls().size() << " so far\n";
    } else if (action == "notify") {
        args(1, 1);
        if (!Notify(static_cast<std::uint32_t>(Number(w[1], "event code"))))
            throw Stop{"notify: no table is registered"};
        out_ << "notified " << w[1] << "\n";
    } else if (action == "hosttext") {
        if (w.size() < 2)
            throw Stop{"hosttext: a number and a text"};
        SetHostText(Int(w[1], "text number"), Rest(line, 2));
        out_ << "host text " << w[1] << " = " << Quoted(Rest(line, 2)) << "\n";
    } else if (action == "drawing") {
        args(1, 1);
        std::string why;
        if (IsDirectory(w[1]))
            throw Stop{"drawing: " + w[1] + " is a directory"};
        if (!LoadDrawing(w[1], &why))
            throw Stop{"drawing: " + why};
        out_ << "drawing " << w[1] << ": " << LiveEntities().size() << " entities\n";
        // a new drawing starts its warnings and faults afresh
        warningsSeen_ = 0;
        drawingFaults_.clear();
        guardFaults_.clear();
    } else if (action == "select") {
        Select(w);
    } else if (action == "command") {
        args(1, 1);
        const int ends = CmdEndCount();
        if (!RunCommand(w[1]))
            throw Stop{"command: no command " + w[1] + " in a registered table"};
        out_ << "command " << w[1] << ": _CmdEnd " << CmdEndCount() - ends << "x"
             << (CommandRunning() ? ", still running" : "") << "\n";
        PrintOutcomes();
    } else if (action == "about") {
        args(0, 0);
        const int ends = CmdEndCount();
        if (!RunAbout())
            throw Stop{"about: no table is registered"};
        out_ << "about: _CmdEnd " << CmdEndCount() - ends << "x\n";
    } else if (action == "answer") {
        Answer(w, line);
    } else if (action == "registry") {
        Registry(w, line);
    } else if (action == "save") {
        args(1, 1);
        std::string why;
        if (!SaveDrawing(w[1], &why))
            throw Stop{"save: " + why};
        out_ << "saved " << w[1] << ": " << LiveEntities().size() << " entities\n";
    } else if (action == "print") {
        args(0, 0);
        Print();
    } else if (action == "log") {
        args(0, 1);
        if (w.size() == 1) {
            Log();
        } else if (w[1] == "on" || w[1] == "off") {
            SetLogging(w[1] == "on");
            out_ << "call log " << w[1] << "\n";
        } else {
            throw Stop{"log: on, off or nothing"};
        }
    } else if (action == "imports") {
        args(0, 0);
        Imports();
    } else if (action == "expect") {
        Expect(w, line);
    } else {
        throw Stop{"unknown action \"" + action + "\""};
    }
}

void Runner::Load(const std::vector<std::string> &w)
{
    const std::size_t before = RegisterCalls().size();
    std::string why;
    if (!platform_.Load(w.size() > 1 ? w[1] : std::string("explode.dll"), &why))
        throw Stop{"load: " + why};
    out_ << "loaded; module " << AddressText(platform_.Module()) << "\n";
    if (RegisterCalls().size() == before) {
        out_ << "no table registered\n";
        return;
    }
    out_ << "table " << AddressText(RegisterCalls().back()) << " registered; ModuleHandle "
         << AddressText(HandleAtRegister()) << " when _XPRegCmd was entered\n";
}

void Runner::Unload()
{
    const std::size_t before = UnregisterCalls().size();
    std::string why;
    if (!platform_.Unload(&why))
        throw Stop{"unload: " + why};
    out_ << "unloaded";
    if (UnregisterCalls().size() > before)
        out_ << "; table " << AddressText(UnregisterCalls().back()) << " withdrawn";
    else
        out_ << "; no table withdrawn";
    out_ << "\n";
}

int Runner::LiveOf(const std::string &word) const
{
    const long long id = Number(word, "id");
    if (id < 0 || id > UINT32_MAX)
        throw Stop{"id " + word + " is out of range"};
    const int entity = LiveEntityOfId(static_cast<std::uint32_t>(id));
    if (entity == 0)
        throw Stop{"no live entity has id " + word};
    return entity;
}

void Runner::Select(const std::vector<std::string> &w)
{
    int outcome = 0;
    std::vector<Entity> entities;
    std::vector<int> chosen;
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i] == "outcome") {
            if (i + 2 != w.size())
                throw Stop{"select: outcome <n> ends the line"};
            outcome = Int(w[++i], "outcome");
        } else if (w[i] == "all") {
            for (const int e : LiveEntities())
                chosen.push_back(e);
        } else if (w[i] == "none") {
        } else {
            chosen.push_back(LiveOf(w[i]));
        }
    }
    for (const int e : chosen)
        entities.push_back(Address(e));
    ScriptSelection(outcome, entities);
    out_ << "selection of " << entities.size() << " entities, outcome " << outcome << "\n";
}

void Runner::Answer(const std::vector<std::string> &w, const std::string &line)
{
    if (w.size() < 3)
        throw Stop{"answer: type, click, screenshot or press, and its argument"};
    DialogStep step;
    const std::string &verb = w[1];
    if (verb == "type") {
        step.kind = DialogStep::Kind::Type;
        step.id = Int(w[2], "control ID");
        step.text = Rest(line, 3);
    } else if (verb == "click" || verb == "press") {
        if (w.size() != 3)
            throw Stop{"answer " + verb + ": one control ID"};
        step.kind = verb == "click" ? DialogStep::Kind::Click : DialogStep::Kind::Press;
        step.id = Int(w[2], "control ID");
    } else if (verb == "screenshot") {
        step.kind = DialogStep::Kind::Screenshot;
        step.text = Rest(line, 2);
    } else {
        throw Stop{"answer: unknown step \"" + verb + "\""};
    }
    pending_.push_back(step);
    if (step.kind == DialogStep::Kind::Press) {
        platform_.QueueAnswer(pending_);
        out_ << "answer of " << pending_.size() << " steps for the next dialog\n";
        pending_.clear();
    }
}

void Runner::Registry(const std::vector<std::string> &w, const std::string &line)
{
    const auto path = KeyPathNow();
    if (!path)
        throw Stop{"registry: host text 3053 is missing"};
    if (w.size() > 1) {
        const std::vector<std::uint8_t> bytes = HexBytes(Rest(line, 1));
        PutValue(RootCurrentUser, *path, ValueName, RegBinary, bytes);
    }
    out_ << "registry HKCU\\" << *path << " " << ValueName << ": " << StoredValueText() << "\n";
}

void Runner::Print()
{
    for (int e = 1; e <= EntityCount(); ++e) {
        const Kind kind = KindOfEntity(e);
        out_ << "#" << e << " id " << IdOfEntity(e) << " layer " << LayerOfEntity(e) << " " << KindName(kind) << " "
             << StateName(StateOf(e)) << " size " << RecordSize(e);
        if (kind == Kind::Path) {
            const PathView p = ReadPath(e);
            out_ << " EntSize " << p.entSize << " nodes " << p.nodeCount << " SegTotal " << RealField(p.segTotal)
                 << ((p.pathFlags & PathClosed) ? " closed" : " open");
        }
        out_ << "\n";
    }
}

void Runner::PrintOutcomes()
{
    for (const EntityOutcome &o : TakeOutcomes()) {
        out_ << "outcome " << IdOfEntity(o.entity) << " " << OutcomeName(o.kind);
        if (o.kind == EntityOutcome::Kind::Converted)
            out_ << " " << o.sampled << " " << o.kept;
        else if (o.kind == EntityOutcome::Kind::Restored)
            out_ << " " << o.sampled;
        out_ << "\n";
    }
}

void Runner::Log()
{
    if (!LoggingOn()) {
        // only the counts are kept while the log is off
        out_ << "  call log off; since the drawing was loaded: _ECalPt2 " << CalPtCalls() << ", _DistP2L "
             << DistCalls() << ", DLClone " << CloneCalls() << ", DLResize " << ResizeCalls() << "\n";
        return;
    }
    const auto &calls = CallLog();
    if (logShown_ > calls.size())
        logShown_ = 0;
    for (; logShown_ < calls.size(); ++logShown_)
        out_ << "  " << calls[logShown_] << "\n";
}

void Runner::Imports()
{
    std::vector<std::string> lines;
    std::string why;
    if (!platform_.DescribeModule(&lines, &why))
        throw Stop{"imports: " + why};
    for (const auto &l : lines)
        out_ << l << "\n";
}

const ShownDialog &Runner::LastDialog()
{
    shown_ = platform_.DialogsShown();
    if (shown_.empty())
        throw Stop{"no dialog has been shown"};
    return shown_.back();
}

const ShownControl &Runner::ShownOf(int id)
{
    const ShownDialog &d = LastDialog();
    for (const auto &c : d.controls)
        if (c.id == id)
            return c;
    throw Stop{d.templateName + " showed no bound control " + std::to_string(id)};
}

void Runner::Expect(const std::vector<std::string> &w, const std::string &line)
{
    if (w.size() < 2)
        throw Stop{"expect: what?"};
    const std::string &what = w[1];
    auto need = [&](std::size_t n) {
        if (w.size() != n + 2)
            throw Stop{"expect " + what + ": wrong number of arguments"};
    };
    auto check = [&](bool holds, const std::string &got) {
        if (!holds)
            throw Stop{"expected " + Rest(line, 1) + ", got " + got};
        out_ << "ok: " << Rest(line, 1) << "\n";
    };
    if (what == "registered" || what == "unregistered") {
        need(1);
        const std::size_t n = (what == "registered" ? RegisterCalls() : UnregisterCalls()).size();
        check(static_cast<long long>(n) == Number(w[2], "count"), std::to_string(n));
    } else if (what == "module") {
        need(0);
        if (RegisterCalls().empty())
            throw Stop{"expect module: no table was registered"};
        const void *loaded = platform_.Module();
        check(loaded != nullptr && HandleAtRegister() == loaded,
              "ModuleHandle " + AddressText(HandleAtRegister()) + ", module " + AddressText(loaded));
    } else if (what == "same-table") {
        need(0);
        const auto &reg = RegisterCalls();
        const auto &unreg = UnregisterCalls();
        bool same = !unreg.empty() && unreg.size() <= reg.size() && RegisteredTable() == nullptr;
        for (std::size_t i = 0; same && i < unreg.size(); ++i)
            same = unreg[i] == reg[i];
        std::string got = std::to_string(reg.size()) + " registered, " + std::to_string(unreg.size()) + " withdrawn";
        if (!reg.empty() && !unreg.empty())
            got += ", last " + AddressText(reg.back()) + " / " + AddressText(unreg.back());
        check(same, got);
    } else if (what == "entities") {
        need(1);
        const std::size_t n = LiveEntities().size();
        check(static_cast<long long>(n) == Number(w[2], "count"), std::to_string(n));
    } else if (what == "nodes") {
        need(2);
        const int e = LiveOf(w[2]);
        if (KindOfEntity(e) != Kind::Path)
            throw Stop{"expected " + Rest(line, 1) + ", got a " + KindName(KindOfEntity(e))};
        const int n = ReadPath(e).nodeCount;
        check(n == Number(w[3], "count"), std::to_string(n));
    } else if (what == "kind") {
        need(2);
        const char *kind = KindName(KindOfEntity(LiveOf(w[2])));
        check(w[3] == kind, kind);
    } else if (what == "closed") {
        need(1);
        const int with = LastDialog().closedWith;
        check(with == Int(w[2], "button"), std::to_string(with));
    } else if (what == "rows") {
        need(2);
        const ShownControl &c = ShownOf(Int(w[2], "control ID"));
        check(static_cast<long long>(c.rows.size()) == Number(w[3], "count"), std::to_string(c.rows.size()));
    } else if (what == "row") {
        if (w.size() < 4)
            throw Stop{"expect row: a list box, a row number and its text"};
        const ShownControl &c = ShownOf(Int(w[2], "control ID"));
        const long long i = Number(w[3], "row");
        const std::string wanted = Rest(line, 4);
        const std::string got = i >= 1 && i <= static_cast<long long>(c.rows.size())
                                    ? c.rows[static_cast<std::size_t>(i - 1)]
                                    : std::string("(no such row)");
        // a blank row is a single space, which the line cannot end with
        check(got == wanted || (wanted == "\" \"" && got == " "), Quoted(got));
    } else if (what == "shows") {
        if (w.size() < 3)
            throw Stop{"expect shows: a control and its value"};
        const ShownControl &c = ShownOf(Int(w[2], "control ID"));
        const std::string wanted = Rest(line, 3);
        const std::string got = c.kind == ShownControl::Kind::Edit ? c.text : (c.on ? "on" : "off");
        check(got == wanted, Quoted(got));
    } else if (what == "warnings") {
        need(1);
        const std::size_t n = Warnings().size();
        check(static_cast<long long>(n) == Number(w[2], "count"), std::to_string(n));
    } else if (what == "cmdends") {
        need(1);
        check(CmdEndCount() == Number(w[2], "count"), std::to_string(CmdEndCount()));
    } else if (what == "registry") {
        need(1);
        const std::string got = StoredValueText();
        const std::string wanted =
            w[2] == "none" ? std::string("none") : "type 3 " + std::to_string(HexBytes(w[2]).size()) + " bytes " +
                                                       HexText(HexBytes(w[2]));
        check(got == wanted, got);
    } else {
        throw Stop{"expect: unknown expectation \"" + what + "\""};
    }
}

void Runner::PrintDialog(const ShownDialog &d)
{
    out_ << "dialog " << d.templateName << " " << Quoted(d.title) << " closed with " << d.closedWith << "\n";
    for (const ShownControl &c : d.controls) {
        switch (c.kind) {
        case ShownControl::Kind::Radio: out_ << "  radio " << c.id << (c.on ? " on" : " off") << "\n"; break;
        case ShownControl::Kind::Check: out_ << "  check " << c.id << (c.on ? " on" : " off") << "\n"; break;
        case ShownControl::Kind::Edit: out_ << "  edit " << c.id << " " << Quoted(c.text) << "\n"; break;
        case ShownControl::Kind::List:
            out_ << "  list " << c.id << ": " << c.rows.size() << " rows\n";
            for (std::size_t i = 0; i < c.rows.size(); ++i)
                out_ << "    " << i + 1 << " " << Quoted(c.rows[i]) << "\n";
            break;
        }
    }
}

void Runner::Report()
{
    const std::vector<ShownDialog> dialogs = platform_.DialogsShown();
    for (; dialogsSeen_ < dialogs.size(); ++dialogsSeen_)
        PrintDialog(dialogs[dialogsSeen_]);
    const auto &warnings = Warnings();
    if (warningsSeen_ > warnings.size())
        warningsSeen_ = 0;
    for (; warningsSeen_ < warnings.size(); ++warningsSeen_)
        out_ << "warning: " << warnings[warningsSeen_] << "\n";
    // Each list only grows, but a platform's list may be put together
    // afresh each time: a fault is new when it appears more often than it
    // has been printed.
    auto faults = [&](const std::vector<std::string> &list, std::map<std::string, int> &printed) {
        std::map<std::string, int> count;
        for (const auto &fault : list) {
            if (++count[fault] <= printed[fault])
                continue;
            ++printed[fault];
            out_ << "fault: " << fault << "\n";
            ++faults_;
        }
    };
    faults(SessionErrors(), sessionFaults_);
    faults(Errors(), drawingFaults_);
    faults(GuardFaults(), guardFaults_);
    faults(platform_.DialogFaults(), dialogFaults_);
}

}  // namespace

bool IsDirectory(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int RunScript(std::istream &script, const std::string &scriptName, ScriptPlatform &platform, std::ostream &out)
{
    Runner runner(platform, out);
    std::string line;
    int number = 0;
    while (std::getline(script, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        out << "> " << line.substr(first) << "\n";
        try {
            runner.Run(line);
        } catch (const Stop &stop) {
            runner.Report();
            out << "error: " << scriptName << ":" << number << ": " << stop.why << "\n";
            out.flush();
            return 1;
        }
        runner.Report();
        out.flush();
    }
    if (runner.AnswerPending()) {
        out << "error: " << scriptName << ": the last answer has no press\n";
        return 1;
    }
    if (runner.Faults() > 0) {
        out << "error: " << scriptName << ": " << runner.Faults() << " faults\n";
        return 1;
    }
    out << "script " << scriptName << ": ok\n";
    return 0;
}

}  // namespace standin
