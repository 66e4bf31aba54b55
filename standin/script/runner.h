// The script runner's parts (standin/script/script.h): the runner, one
// line's words, and the two tables it runs lines by, the actions
// (actions.cpp) and the expectations (expect.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "standin/core/dialog_services.h"
#include "standin/core/text.h"

namespace standin::script {

// A line that cannot be run, or an expectation that does not hold.
struct Stop {
    std::string why;
};

// The words of a line from word `first` on: the arguments of an action
// (first 1) or of an expectation (first 2).
class Args {
public:
    Args(const std::vector<std::string> &words, const std::string &line, std::size_t first)
        : words_(words), line_(line), first_(first)
    {
    }
    std::size_t size() const { return words_.size() - first_; }
    const std::string &operator[](std::size_t i) const { return words_[first_ + i]; }
    // what follows argument i - 1, blanks before it dropped: the rest of
    // the line from argument i on
    std::string From(std::size_t i) const;
    // the whole line from the action's first argument (from the
    // expectation's name, for an expectation)
    std::string Line() const { return From(0); }
    Args Shifted(std::size_t n) const { return Args(words_, line_, first_ + n); }

private:
    const std::vector<std::string> &words_;
    const std::string &line_;
    std::size_t first_;
};

// No upper limit on the number of arguments.
inline constexpr std::size_t AnyNumber = SIZE_MAX;

// The integer a word gives, decimal or 0x hex; Stop naming `what` otherwise.
long long Number(const std::string &word, const char *what);
// The same, within 32 bits.
int Int(const std::string &word, const char *what);
// The bytes of a hex text (blanks between them allowed).
std::vector<std::uint8_t> HexBytes(const std::string &text);
// The key path the add-on builds from host text 3053 now; nullopt while
// that text is missing.
std::optional<std::string> KeyPathNow();
// ModuleHandle as the table held it when _XPRegCmd was entered.
const void *HandleAtRegister();
// The stored "ExplOpt" value as the `registry` action prints it.
std::string StoredValueText();

class Runner {
public:
    explicit Runner(std::ostream &out) : out_(out) {}

    // runs one line; throws Stop when it cannot
    void Run(const std::string &line);
    // prints what the last action made the stand-in notice
    void Report();
    int Faults() const { return faults_; }
    bool AnswerPending() const { return !pending_.empty(); }

    // The actions (actions.cpp), each given the words after its name.
    void Load(const Args &a);
    void Unload(const Args &a);
    void Thread(const Args &a);
    void Notify(const Args &a);
    void HostText(const Args &a);
    void Drawing(const Args &a);
    void Select(const Args &a);
    void Command(const Args &a);
    void About(const Args &a);
    void Answer(const Args &a);
    void Registry(const Args &a);
    void Save(const Args &a);
    void Print(const Args &a);
    void Log(const Args &a);
    void Imports(const Args &a);
    void Expect(const Args &a);

    // What an expectation found: whether it holds, and what was there.
    struct Found {
        bool holds;
        std::string got;
    };
    // The expectations (expect.cpp), each given the words after its name.
    Found ExpectCalls(const Args &a, bool registered);
    Found ExpectRegistered(const Args &a) { return ExpectCalls(a, true); }
    Found ExpectUnregistered(const Args &a) { return ExpectCalls(a, false); }
    Found ExpectModule(const Args &a);
    Found ExpectSameTable(const Args &a);
    Found ExpectEntities(const Args &a);
    Found ExpectNodes(const Args &a);
    Found ExpectKind(const Args &a);
    Found ExpectClosed(const Args &a);
    Found ExpectRows(const Args &a);
    Found ExpectRow(const Args &a);
    Found ExpectShows(const Args &a);
    Found ExpectWarnings(const Args &a);
    Found ExpectCmdEnds(const Args &a);
    Found ExpectRegistry(const Args &a);

private:
    void PrintOutcomes();
    void PrintDialog(const DialogShown &d);
    const DialogShown &LastDialog();
    const ShownControl &ShownOf(int id);
    int LiveOf(const std::string &word) const;

    std::ostream &out_;
    DialogAnswerSteps pending_;
    std::vector<DialogShown> shown_;  // as LastDialog last read them
    std::size_t logShown_ = 0;
    std::size_t dialogsSeen_ = 0;
    // how often each fault of each list has been printed
    std::map<std::string, int> sessionFaults_, drawingFaults_, guardFaults_, dialogFaults_;
    std::size_t warningsSeen_ = 0;
    int faults_ = 0;
};

// One row of a table of actions or of expectations: the name, the fewest
// and the most arguments it takes, and the member that runs it. Each table
// ends in a row whose name is null.
template <typename Handler>
struct Row {
    const char *name;
    std::size_t fewest;
    std::size_t most;
    Handler run;
};
using ActionRow = Row<void (Runner::*)(const Args &)>;
using ExpectationRow = Row<Runner::Found (Runner::*)(const Args &)>;
extern const ActionRow Actions[];
extern const ExpectationRow Expectations[];

// The row of this name, or null. Stop when the row's limits do not admit
// the number of arguments: "<what>: wrong number of arguments".
template <typename R>
const R *Find(const R *table, const std::string &name, const Args &a, const std::string &what)
{
    for (const R *r = table; r->name; ++r) {
        if (name != r->name)
            continue;
        if (a.size() < r->fewest || a.size() > r->most)
            throw Stop{what + ": wrong number of arguments"};
        return r;
    }
    return nullptr;
}

}  // namespace standin::script
