// The script runner: reads one action a line, finds it in the table of
// actions (actions.cpp) and runs it against the stand-in host (session,
// drawing, registry) and the platform's loader and dialogs; after each
// action it reports what the stand-in noticed.
#include "standin/script/script.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <map>
#include <optional>
#include <ostream>

#include <sys/stat.h>

#include "frame/frame.h"
#include "host/host.h"
#include "settings/persist.h"
#include "standin/core/calllog.h"
#include "standin/core/dialog_services.h"
#include "standin/core/drawing.h"
#include "standin/core/platform.h"
#include "standin/core/registry.h"
#include "standin/core/session.h"
#include "standin/core/text.h"
#include "standin/script/runner.h"

namespace standin {
namespace script {

// Each script line takes one path: RunScript trims and echoes it, the Runner splits it into words,
// finds the row for its first word and calls that row's method. Whatever cannot be done is thrown
// as Stop from any depth, and RunScript turns it into an error line and the return value 1. One
// Runner serves the whole script, so a pending answer, the marks of what was already printed and
// the fault total carry over from line to line. Report must follow every action, failed ones
// included, because it prints only what is new since its last call.
std::string Args::From(std::size_t i) const
{
    std::size_t at = 0;
    // Each pass steps over the blanks and then over one word. With first_ 1 and i 1, "hosttext 5 a
    // b" moves at to 8, then to 10, and the rest from 11 is "a  b" with its inner blanks kept. A
    // line that runs out of words gives an empty string.
    for (std::size_t w = 0; w < first_ + i; ++w) {
        at = line_.find_first_not_of(" \t", at);
        if (at == std::string::npos)
            return {};
        at = line_.find_first_of(" \t", at);
        if (at == std::string::npos)
            return {};
    }
    at = line_.find_first_not_of(" \t", at);
    return at == std::string::npos ? std::string() : line_.substr(at);
}

// Reads the whole word as a decimal number, or as hexadecimal after 0x; a leftover character, a
// plus sign or a value beyond 64 bits throws Stop.
long long Number(const std::string &word, const char *what)
{
    long long v = 0;
    const char *first = word.data();
    const char *last = first + word.size();
    int base = 10;
    // A bare "0x" is too short for the prefix, stays decimal and is refused at its x.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        first += 2;
        base = 16;
    }
    // from_chars would accept a minus after the prefix, so "0x-5" has to be caught here. "-0x10"
    // fails by itself, as decimal reading stops at the x.
    const bool negative = first != last && *first == '-';
    const auto [end, ec] = std::from_chars(first, last, v, base);
    if (ec != std::errc() || end != last || (negative && base == 16))
        throw Stop{std::string(what) + " \"" + word + "\" is no integer"};
    return v;
}

int Int(const std::string &word, const char *what)
{
    // The range is checked before narrowing: 0xFFFFFFFF is 4294967295 here and is refused instead
    // of becoming -1.
    const long long v = Number(word, what);
    if (v < INT32_MIN || v > INT32_MAX)
        throw Stop{std::string(what) + " " + word + " does not fit 32 bits"};
    return static_cast<int>(v);
}

std::vector<std::uint8_t> HexBytes(const std::string &text)
{
    std::vector<std::uint8_t> bytes;
    // Spaces go before the digits are paired, so "0 1 02" becomes 0102 and gives the bytes 1 and
    // 2. Empty text gives no bytes.
    std::string digits;
    for (const char c : text)
        if (c != ' ')
            digits += c;
    if (digits.size() % 2 != 0)
        throw Stop{"\"" + text + "\" is no whole number of hex bytes"};
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned v = 0;
        // The end is checked as well as the error code, because from_chars reads "1g" as 1 and
        // reports success.
        const auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, v, 16);
        if (ec != std::errc() || end != digits.data() + i + 2)
            throw Stop{"\"" + text + "\" is no hex"};
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return bytes;
}

// The add-on's key path as it would build it now, from host text 3053;
// read without logging, as it is the script's look and not the add-on's.
std::optional<std::string> KeyPathNow()
{
    const bool logging = LoggingOn();
    SetLogging(false);
    const char *text = _RscAdr(KeyPathHostText);
    // Restored before the null test, so that the early return cannot leave the log switched off.
    SetLogging(logging);
    if (!text)
        return std::nullopt;
    // the add-on's own format, without its limit on the length
    std::vector<char> path(std::strlen(text) + sizeof KeyFormat + sizeof KeyVendor);
    std::snprintf(path.data(), path.size(), KeyFormat, text, KeyVendor);
    return std::string(path.data());
}

// ModuleHandle as the table held it when _XPRegCmd was entered
const void *HandleAtRegister()
{
    const auto bytes = TableAtRegister();
    // The handle is built from four bytes, lowest first, whatever the pointer size of this
    // program: 00 00 40 00 gives 0x00400000, the 40 being shifted by 16.
    std::uint32_t handle = 0;
    for (int i = 0; i < 4; ++i)
        handle |= static_cast<std::uint32_t>(bytes[offsetof(struct XPCmdTable, ModuleHandle) + i]) << (8 * i);
    return reinterpret_cast<const void *>(static_cast<std::uintptr_t>(handle));
}

// A missing host text gets its own wording, so that it is not mistaken for a value that was never
// stored.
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

void Runner::Run(const std::string &line)
{
    const std::vector<std::string> w = Words(line);
    // This needs at least one word in the line; RunScript has skipped blank lines before it calls.
    const std::string &action = w[0];
    // Steps without their press are still in pending_, so the actions named here are refused until
    // the answer is complete; other actions may stand in between.
    if (!pending_.empty() && (action == "command" || action == "about" || action == "unload"))
        throw Stop{"the answer before this line has no press"};
    const Args a(w, line, 1);
    const ActionRow *row = Find(Actions, action, a, action);
    if (!row)
        throw Stop{"unknown action \"" + action + "\""};
    (this->*row->run)(a);
}

void Runner::PrintDialog(const DialogShown &d)
{
    out_ << "dialog " << d.templateName << " " << Quoted(d.title) << " closed with " << d.closedWith << "\n";
    for (const auto &[id, c] : d.controls) {
        switch (c.kind) {
        case ShownControl::Kind::Radio: out_ << "  radio " << id << (c.on ? " on" : " off") << "\n"; break;
        case ShownControl::Kind::Check: out_ << "  check " << id << (c.on ? " on" : " off") << "\n"; break;
        case ShownControl::Kind::Edit: out_ << "  edit " << id << " " << Quoted(c.text) << "\n"; break;
        case ShownControl::Kind::List:
            out_ << "  list " << id << ": " << c.rows.size() << " rows\n";
            for (std::size_t i = 0; i < c.rows.size(); ++i)
                out_ << "    " << i + 1 << " " << Quoted(c.rows[i]) << "\n";
            break;
        }
    }
}

void Runner::Report()
{
    const std::vector<DialogShown> &dialogs = DialogsShown();
    for (; dialogsSeen_ < dialogs.size(); ++dialogsSeen_)
        PrintDialog(dialogs[dialogsSeen_]);
    const auto &warnings = Warnings();
    // A list shorter than the count already printed has been started anew, so printing begins
    // again at its first entry.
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
            // If a fault was printed once and the list now holds it twice, the first has count 1
            // and is skipped, the second has count 2 and is printed.
            if (++count[fault] <= printed[fault])
                continue;
            ++printed[fault];
            out_ << "fault: " << fault << "\n";
            ++faults_;
        }
    };
    // Each source has its own map, so the same text from two sources is printed for both; all of
    // them add to one total.
    faults(SessionErrors(), sessionFaults_);
    faults(Errors(), drawingFaults_);
    faults(GuardFaults(), guardFaults_);
    faults(DialogErrors(), dialogFaults_);
}

}  // namespace script

bool IsDirectory(const std::string &path)
{
    struct stat st {};
    // A path that stat cannot reach gives false, so a missing file is not reported as a directory.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int RunScript(std::istream &script, const std::string &scriptName, std::ostream &out)
{
    script::Runner runner(out);
    std::string line;
    int number = 0;
    while (std::getline(script, line)) {
        // Blank and comment lines count too, so the number in an error message is the line's place
        // in the file.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        out << "> " << line.substr(first) << "\n";
        try {
            runner.Run(line);
        } catch (const script::Stop &stop) {
            // What the failed action caused is printed before the error line that ends the run.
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
    // Faults do not stop the script where they occur; they make it fail here, after every line has
    // run.
    if (runner.Faults() > 0) {
        out << "error: " << scriptName << ": " << runner.Faults() << " faults\n";
        return 1;
    }
    out << "script " << scriptName << ": ok\n";
    return 0;
}

}  // namespace standin
