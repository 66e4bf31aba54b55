// The EXPL command from the host's side: the selection request, one undo
// mark, one scan converting every selected entity, one end of the command.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "explode/explode.h"
#include "fixture.h"
#include "standin/core/calllog.h"
#include "standin/native/harness.h"
#include "standin/core/drawing.h"
#include "standin/core/registry.h"
#include "standin/core/session.h"

namespace {

using standin::SelectionEnds;

class ExplTest : public fixture::EngineTest {
protected:
    // a fresh host with the add-on loaded; the fixture unloads it at the end
    void SetUp() override
    {
        fixture::EngineTest::SetUp();
        standin::LoadAddon();
        standin::ResetLog();
    }
};

const std::string Scan = "DLScan(0, " + standin::AddressText(reinterpret_cast<const void *>(&ExplEntity)) +
                         ", 0x11000, 0, 0)";

// The calls of converting line #source into the path #copy, two segments
// (so the class is asked first whether the source is closed), no reduction.
std::vector<std::string> TwoSegmentConversion(int source, int copy)
{
    const std::string s = "#" + std::to_string(source);
    const std::string c = "#" + std::to_string(copy);
    return {
        "_EClassH(" + s + ")", "_EClass(" + s + ")", "_EUndraw(" + s + ")",     "DLClone(" + s + ")",        "DLResize(" + c + ", 66)",
        "_EClass(" + s + ")",  "_EClass(" + s + ")",      "_ECalPt2(" + s + ", 0)",    "_ECalPt2(" + s + ", 0.5)",
        "_ECalPt2(" + s + ", 1)", "_EDraw(" + c + ")",
    };
}

TEST_F(ExplTest, ThreeEntitiesGiveOneUndoMarkOneScanThreeConversionsOneEnd)
{
    const struct {
        const char *name;
        SelectionEnds when;
    } rows[] = {{"selection ends within _ReqData", SelectionEnds::WithinRequest},
                {"selection ends after ExplCmd returned", SelectionEnds::AfterEntryReturns}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        NextRow();
        ExplSettings = {2, 0, 0, 0.2f, 0.05f};
        const int a = standin::AddLine(0, 0, 1, 0);
        const int b = standin::AddLine(0, 1, 1, 1);
        const int c = standin::AddLine(0, 2, 1, 2);
        standin::ScriptSelection(0, {standin::Address(a), standin::Address(b), standin::Address(c)});
        standin::SetSelectionEnds(row.when);

        ASSERT_TRUE(standin::RunCommand("EXPL"));

        std::vector<std::string> expected = {"_ReqData(49)", "MarkUndo()", Scan};
        for (const auto &[source, copy] : {std::pair{a, 4}, std::pair{b, 5}, std::pair{c, 6}}) {
            const auto calls = TwoSegmentConversion(source, copy);
            expected.insert(expected.end(), calls.begin(), calls.end());
        }
        expected.push_back("_CmdEnd()");
        EXPECT_EQ(standin::CallLog(), expected);
        ASSERT_EQ(standin::ScanCalls().size(), 1u);
        EXPECT_EQ(standin::ScanCalls()[0].fn, &ExplEntity);
        EXPECT_EQ(standin::ScanCalls()[0].visited, 3);
        EXPECT_EQ(standin::CmdEndCount(), 1);
        EXPECT_FALSE(standin::CommandRunning());
        for (const int source : {a, b, c}) {
            SCOPED_TRACE("#" + std::to_string(source));
            EXPECT_EQ(standin::KindOfEntity(standin::InPlaceOf(source)), standin::Kind::Path);
            EXPECT_EQ(standin::ReadPath(standin::InPlaceOf(source)).nodeCount, 3);
            ExpectDrawnOnceInFinalState(source);
        }
    }
}

// ExplCmd only asks; the command goes on when the host reports the selection.
TEST_F(ExplTest, ExplCmdReturnsWithoutEndingTheCommand)
{
    const int line = standin::AddLine(0, 0, 1, 0);
    standin::ScriptSelection(0, {standin::Address(line)});
    standin::SetSelectionEnds(SelectionEnds::AfterEntryReturns);

    ASSERT_TRUE(standin::StartCommand("EXPL"));
    EXPECT_EQ(standin::CallLog(), (std::vector<std::string>{"_ReqData(49)"}));
    EXPECT_TRUE(standin::CommandRunning());
    EXPECT_EQ(standin::CmdEndCount(), 0);

    ASSERT_TRUE(standin::FinishSelection());
    EXPECT_EQ(standin::MarkUndoCount(), 1);
    EXPECT_EQ(standin::CmdEndCount(), 1);
    EXPECT_EQ(standin::KindOfEntity(standin::InPlaceOf(line)), standin::Kind::Path);
}

TEST_F(ExplTest, AnOutcomeOtherThanZeroOnlyEndsTheCommand)
{
    for (const int outcome : {1, 2, -1}) {
        SCOPED_TRACE("outcome " + std::to_string(outcome));
        NextRow();
        const int line = standin::AddLine(0, 0, 1, 0);
        const std::vector<std::uint8_t> before = standin::RecordBytes(line);
        standin::ScriptSelection(outcome, {standin::Address(line)});

        ASSERT_TRUE(standin::RunCommand("EXPL"));

        EXPECT_EQ(standin::CallLog(), (std::vector<std::string>{"_ReqData(49)", "_CmdEnd()"}));
        EXPECT_EQ(standin::MarkUndoCount(), 0);
        EXPECT_TRUE(standin::ScanCalls().empty());
        EXPECT_EQ(standin::RecordBytes(line), before);
        EXPECT_EQ(standin::DrawCount(line), 0);
        EXPECT_EQ(standin::InPlaceOf(line), line);
    }
}

TEST_F(ExplTest, AnEmptySelectionStillMarksUndoAndEnds)
{
    standin::ScriptSelection(0, {});

    ASSERT_TRUE(standin::RunCommand("EXPL"));

    EXPECT_EQ(standin::CallLog(), (std::vector<std::string>{"_ReqData(49)", "MarkUndo()", Scan, "_CmdEnd()"}));
    ASSERT_EQ(standin::ScanCalls().size(), 1u);
    EXPECT_EQ(standin::ScanCalls()[0].visited, 0);
}

// Entities that cannot be converted are drawn as they are, and the scan goes
// on to convert the others; each entity is drawn once, in its final state.
TEST_F(ExplTest, UnconvertibleEntitiesDoNotStopTheScan)
{
    const int point = standin::AddPoint(1, 1);
    const int line = standin::AddLine(0, 0, 1, 0);
    const int text = standin::AddText(2, 2, "label");
    const int circle = standin::AddCircle(5, 5, 1);
    const std::vector<std::uint8_t> pointBefore = standin::RecordBytes(point);
    const std::vector<std::uint8_t> textBefore = standin::RecordBytes(text);
    standin::ScriptSelection(0, {standin::Address(point), standin::Address(line), standin::Address(text),
                                 standin::Address(circle)});

    ASSERT_TRUE(standin::RunCommand("EXPL"));

    ExpectUnchanged(point, pointBefore);
    ExpectUnchanged(text, textBefore);
    for (const int source : {line, circle}) {
        SCOPED_TRACE("#" + std::to_string(source));
        EXPECT_EQ(standin::KindOfEntity(standin::InPlaceOf(source)), standin::Kind::Path);
        ExpectDrawnOnceInFinalState(source);
    }
    EXPECT_EQ(standin::CallsOf("_EClassH"),
              (std::vector<std::string>{"_EClassH(#1)", "_EClassH(#2)", "_EClassH(#3)", "_EClassH(#4)"}));
    EXPECT_EQ(standin::CallsOf("_EDraw"),
              (std::vector<std::string>{"_EDraw(#1)", "_EDraw(#5)", "_EDraw(#3)", "_EDraw(#6)"}));
    EXPECT_EQ(standin::ScanCalls()[0].visited, 4);
    EXPECT_EQ(standin::MarkUndoCount(), 1);
    EXPECT_EQ(standin::CmdEndCount(), 1);
    EXPECT_TRUE(standin::Warnings().empty());
}

void Put32(std::array<std::uint8_t, 49> &bytes, std::size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t Address32(const void *p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// The request is the same 49 bytes on every run. Its cell and the area the
// cell points at are the host's: the stand-in writes its own values into
// both at every _ReqData and checks at the next one that they still hold
// them, so the add-on must have them in writable memory and must leave
// them alone; converting goes on as before.
TEST_F(ExplTest, TheRequestIsTheSame49BytesOnEveryRunAndItsCellIsTheHosts)
{
    // the cell at offset 17 holds the address of an 8-byte area of zeros
    void **cell = ReqDataBlk.Host17;
    ASSERT_NE(cell, nullptr);
    auto *area = static_cast<const std::uint8_t *>(*cell);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(area, area + 8), std::vector<std::uint8_t>(8, 0));

    std::array<std::uint8_t, 49> expected{};
    Put32(expected, 0, 49);
    Put32(expected, 4, 3);
    Put32(expected, 12, 2);
    Put32(expected, 17, Address32(cell));
    Put32(expected, 21, 6);
    Put32(expected, 25, Address32(reinterpret_cast<const void *>(&ExplSelDone)));

    ExplSettings = {2, 0, 0, 0.2f, 0.05f};
    const int first = standin::AddLine(0, 0, 1, 0);
    const int second = standin::AddLine(0, 1, 1, 1);
    const int third = standin::AddLine(0, 2, 1, 2);
    standin::ScriptSelection(0, {standin::Address(first)});
    standin::ScriptSelection(0, {standin::Address(second), standin::Address(third)});
    standin::ScriptSelection(3, {});
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(standin::RunCommand("EXPL"));
        EXPECT_EQ(standin::SessionErrors(), std::vector<std::string>{}) << "the cell or area was touched";
    }

    ASSERT_EQ(standin::Requests().size(), 3u);
    for (const auto &request : standin::Requests())
        EXPECT_EQ(request, expected);
    std::array<std::uint8_t, 49> now;
    std::memcpy(now.data(), &ReqDataBlk, now.size());
    EXPECT_EQ(now, expected);
    // what the host wrote at the third request: its own record in the cell,
    // the request's number 3 and its selection of none in the area
    void **cellNow = ReqDataBlk.Host17;  // a copy: the packed field is not aligned
    EXPECT_EQ(cellNow, cell);
    EXPECT_EQ(*cell, standin::RequestCell().cellWritten);
    EXPECT_NE(*cell, static_cast<const void *>(area));
    EXPECT_EQ(std::vector<std::uint8_t>(area, area + 8), (std::vector<std::uint8_t>{3, 0, 0, 0, 0, 0, 0, 0}));
    for (const int line : {first, second, third}) {
        SCOPED_TRACE("#" + std::to_string(line));
        EXPECT_EQ(standin::ReadPath(standin::InPlaceOf(line)).nodeCount, 3);
        ExpectDrawnOnceInFinalState(line);
    }
}

// A fresh load finds the cell and the area as the add-on set them up, and
// the stand-in checks that on the load's first request.
TEST_F(ExplTest, AFreshLoadFindsTheCellPointingAtZeros)
{
    void **cell = ReqDataBlk.Host17;
    const void *area = *cell;
    standin::ScriptSelection(1, {});
    ASSERT_TRUE(standin::RunCommand("EXPL"));
    ASSERT_NE(*cell, area);

    standin::UnloadAddon();
    standin::LoadAddon();
    EXPECT_EQ(*cell, area);
    EXPECT_EQ(std::vector<std::uint8_t>(static_cast<const std::uint8_t *>(area),
                                        static_cast<const std::uint8_t *>(area) + 8),
              std::vector<std::uint8_t>(8, 0));
    standin::ScriptSelection(1, {});
    ASSERT_TRUE(standin::RunCommand("EXPL"));
    EXPECT_EQ(standin::SessionErrors(), std::vector<std::string>{});
}

// ExplCmd hands back what _ReqData returned, ExplSelDone and ExplOptCmd what
// _CmdEnd returned; the stand-in returns a value of its own for every call.
TEST_F(ExplTest, CommandsHandBackWhatTheHostsServicesReturned)
{
    const int line = standin::AddLine(0, 0, 1, 0);
    standin::ScriptSelection(0, {standin::Address(line)});
    ASSERT_TRUE(standin::RunCommand("EXPL"));
    standin::SetSelectionEnds(SelectionEnds::AfterEntryReturns);
    standin::ScriptSelection(5, {});
    ASSERT_TRUE(standin::RunCommand("EXPL"));
    ASSERT_TRUE(standin::RunCommand("EXPLOPT"));

    const std::vector<int> reqData = {standin::ReqDataResultBase + 1, standin::ReqDataResultBase + 2};
    const std::vector<int> cmdEnd = {standin::CmdEndResultBase + 1, standin::CmdEndResultBase + 2,
                                     standin::CmdEndResultBase + 3};
    EXPECT_EQ(standin::ReqDataResults(), reqData);
    EXPECT_EQ(standin::CmdEndResults(), cmdEnd);
    EXPECT_EQ(standin::EntryResults(), (std::vector<int>{reqData[0], reqData[1], cmdEnd[2]}));
    EXPECT_EQ(standin::SelDoneResults(), (std::vector<int>{cmdEnd[0], cmdEnd[1]}));
}

}  // namespace
