// The script's expectations (`expect <what> <value>`, see
// standin/script/script.h), and the one table the runner finds them in.
// Each one says whether it holds and what it found; `expect` prints "ok:"
// or stops the run with both.
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "standin/core/drawing.h"
#include "standin/core/platform.h"
#include "standin/core/session.h"
#include "standin/script/runner.h"

namespace standin::script {

// The limits count the words after the expectation's name. "row" and "shows" have no upper limit
// because their last part is compared as one text that may contain blanks. The null row at the end
// is what stops the search in Find, so new rows go before it.
const ExpectationRow Expectations[] = {
    {"registered", 1, 1, &Runner::ExpectRegistered},
    {"unregistered", 1, 1, &Runner::ExpectUnregistered},
    {"module", 0, 0, &Runner::ExpectModule},
    {"same-table", 0, 0, &Runner::ExpectSameTable},
    {"entities", 1, 1, &Runner::ExpectEntities},
    {"nodes", 2, 2, &Runner::ExpectNodes},
    {"kind", 2, 2, &Runner::ExpectKind},
    {"closed", 1, 1, &Runner::ExpectClosed},
    {"rows", 2, 2, &Runner::ExpectRows},
    {"row", 2, AnyNumber, &Runner::ExpectRow},
    {"shows", 1, AnyNumber, &Runner::ExpectShows},
    {"warnings", 1, 1, &Runner::ExpectWarnings},
    {"cmdends", 1, 1, &Runner::ExpectCmdEnds},
    {"registry", 1, 1, &Runner::ExpectRegistry},
    {nullptr, 0, 0, nullptr},
};

namespace {

// A count found, against the count the script gives.
Runner::Found Count(long long found, const std::string &wanted)
{
    // The script's word is parsed as a number, so it is compared by value and not by spelling; a
    // word that is no number stops the run.
    return {found == Number(wanted, "count"), std::to_string(found)};
}

}  // namespace

void Runner::Expect(const Args &a)
{
    // Drops the expectation's name, so that in each member a[0] is the first value after it. Find
    // checks the limits against this shortened list and throws by itself when they do not fit;
    // null means only that the name is unknown.
    const Args rest = a.Shifted(1);
    const ExpectationRow *row = Find(Expectations, a[0], rest, "expect " + a[0]);
    if (!row)
        throw Stop{"expect: unknown expectation \"" + a[0] + "\""};
    const Found found = (this->*row->run)(rest);
    // The member reports a mismatch in its result and it becomes a Stop here, so both outcomes
    // repeat the script's own words.
    if (!found.holds)
        throw Stop{"expected " + a.From(0) + ", got " + found.got};
    out_ << "ok: " << a.From(0) << "\n";
}

// Compares how many calls were recorded, not which tables they named; ExpectSameTable compares
// those.
Runner::Found Runner::ExpectCalls(const Args &a, bool registered)
{
    return Count(static_cast<long long>((registered ? RegisterCalls() : UnregisterCalls()).size()), a[0]);
}

Runner::Found Runner::ExpectModule(const Args &)
{
    // Without a registration there is no handle to compare, so the run stops instead of reporting
    // a mismatch.
    if (RegisterCalls().empty())
        throw Stop{"expect module: no table was registered"};
    const void *loaded = LoadedModule();
    // The null test is needed because two null handles would otherwise count as equal.
    return {loaded != nullptr && HandleAtRegister() == loaded,
            "ModuleHandle " + AddressText(HandleAtRegister()) + ", module " + AddressText(loaded)};
}

Runner::Found Runner::ExpectSameTable(const Args &)
{
    const auto &reg = RegisterCalls();
    const auto &unreg = UnregisterCalls();
    // Holds only if something was withdrawn, no more than was registered, and no table is
    // registered now. The size test also keeps reg[i] in range below. With three registered and
    // two withdrawn, the first two must match in order.
    bool same = !unreg.empty() && unreg.size() <= reg.size() && RegisteredTable() == nullptr;
    for (std::size_t i = 0; same && i < unreg.size(); ++i)
        same = unreg[i] == reg[i];
    std::string got = std::to_string(reg.size()) + " registered, " + std::to_string(unreg.size()) + " withdrawn";
    // back() needs a non-empty vector, so the addresses are added only when both lists have an
    // entry.
    if (!reg.empty() && !unreg.empty())
        got += ", last " + AddressText(reg.back()) + " / " + AddressText(unreg.back());
    return {same, got};
}

Runner::Found Runner::ExpectEntities(const Args &a)
{
    return Count(static_cast<long long>(LiveEntities().size()), a[0]);
}

Runner::Found Runner::ExpectNodes(const Args &a)
{
    const int e = LiveOf(a[0]);
    // Another kind has no path to read, so the expectation fails and reports the kind it found in
    // place of a count.
    if (KindOfEntity(e) != Kind::Path)
        return {false, std::string("a ") + KindName(KindOfEntity(e))};
    return Count(ReadPath(e).nodeCount, a[1]);
}

Runner::Found Runner::ExpectKind(const Args &a)
{
    const char *kind = KindName(KindOfEntity(LiveOf(a[0])));
    return {a[1] == kind, kind};
}

Runner::Found Runner::ExpectClosed(const Args &a)
{
    // This concerns the button that ended the last dialog, not whether a path is closed.
    const int with = LastDialog().closedWith;
    return {with == Int(a[0], "button"), std::to_string(with)};
}

Runner::Found Runner::ExpectRows(const Args &a)
{
    const ShownControl &c = ShownOf(Int(a[0], "control ID"));
    return Count(static_cast<long long>(c.rows.size()), a[1]);
}

Runner::Found Runner::ExpectRow(const Args &a)
{
    const ShownControl &c = ShownOf(Int(a[0], "control ID"));
    const long long i = Number(a[1], "row");
    const std::string wanted = a.From(2);
    // Rows count from 1 in the script, so row 1 is c.rows[0]. Row 0, a negative row or one past
    // the end gives the placeholder text instead of an access outside the vector.
    const std::string got = i >= 1 && i <= static_cast<long long>(c.rows.size())
                                ? c.rows[static_cast<std::size_t>(i - 1)]
                                : std::string("(no such row)");
    // a blank row is a single space, which the line cannot end with
    return {got == wanted || (wanted == "\" \"" && got == " "), Quoted(got)};
}

Runner::Found Runner::ExpectShows(const Args &a)
{
    const ShownControl &c = ShownOf(Int(a[0], "control ID"));
    // An edit control is compared by its text; any other kind by its state, which the script
    // writes as on or off.
    const std::string got = c.kind == ShownControl::Kind::Edit ? c.text : (c.on ? "on" : "off");
    return {got == a.From(1), Quoted(got)};
}

Runner::Found Runner::ExpectWarnings(const Args &a)
{
    return Count(static_cast<long long>(Warnings().size()), a[0]);
}

Runner::Found Runner::ExpectCmdEnds(const Args &a) { return Count(CmdEndCount(), a[0]); }

Runner::Found Runner::ExpectRegistry(const Args &a)
{
    const std::string got = StoredValueText();
    // The word "none" is compared as it is; other words are taken as hex. Converting to bytes and
    // back gives the script's value the spelling of HexText, and the length comes from the bytes:
    // "4142" expects 2 bytes.
    const std::string wanted = a[0] == "none" ? std::string("none")
                                              : "type 3 " + std::to_string(HexBytes(a[0]).size()) + " bytes " +
                                                    HexText(HexBytes(a[0]));
    return {got == wanted, got};
}

const DialogShown &Runner::LastDialog()
{
    // The list is read afresh on every call and kept in the member, so the returned reference
    // outlives this function. The next call replaces the list, so a reference from an earlier call
    // must not be used after it.
    shown_ = DialogsShown();
    if (shown_.empty())
        throw Stop{"no dialog has been shown"};
    return shown_.back();
}

const ShownControl &Runner::ShownOf(int id)
{
    const DialogShown &d = LastDialog();
    // The reference returned from here points into shown_ and is valid only until LastDialog runs
    // again. An id the dialog lacks stops the run, so the callers need no test for a missing
    // control.
    const auto it = d.controls.find(id);
    if (it != d.controls.end())
        return it->second;
    throw Stop{d.templateName + " showed no bound control " + std::to_string(id)};
}

}  // namespace standin::script
