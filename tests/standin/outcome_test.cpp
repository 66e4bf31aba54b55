// What the stand-in reports of each entity of an EXPL scan: converted with
// the points sampled and the nodes kept, unchanged, refused, or restored
// after a failure. The report comes from the stand-in's own counters, so
// it holds with the call log off, as in the main job.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "host_fixture.h"
#include "standin/core/calllog.h"
#include "standin/core/drawing.h"
#include "standin/core/session.h"

namespace {

using Kind = standin::EntityOutcome::Kind;

class OutcomeTest : public fixture::HostTest {
protected:
    OutcomeTest() : HostTest(Start::Loaded) {}
    void SetUp() override
    {
        HostTest::SetUp();
        ExplSettings = fixture::DefaultSettings;
        standin::SetLogging(false);
    }

    // EXPL over every entity, as the host runs it; the outcomes it reported
    static std::vector<standin::EntityOutcome> Expl(const std::vector<int> &ids)
    {
        std::vector<Entity> selection;
        for (const int id : ids)
            selection.push_back(standin::Address(id));
        standin::ScriptSelection(0, selection);
        EXPECT_TRUE(standin::RunCommand("EXPL"));
        return standin::TakeOutcomes();
    }
};

struct Row {
    const char *what;
    std::function<void()> arrange;  // settings and faults before the run
    std::function<int()> entity;
    Kind kind;
    int sampled;
    int kept;
};

TEST_F(OutcomeTest, EachEntityGetsWhatHappenedDuringItsOwnCall)
{
    const auto line = [] { return standin::AddLine(0, 0, 5, 0); };  // 25 segments by length 0.2
    const auto none = [] {};
    const std::vector<Row> rows = {
        {"a line, reduced to its two ends", none, line, Kind::Converted, 26, 2},
        {"the same without reduction", [] { ExplSettings.Reduce = 0; }, line, Kind::Converted, 26, 26},
        {"a circle: closed, its first node not repeated", [] { ExplSettings.Reduce = 0; },
         [] { return standin::AddCircle(0, 0, 1); }, Kind::Converted, 31, 31},
        {"beyond 7493 segments", none, [] { return standin::AddLine(0, 0, 2000, 0); }, Kind::Refused, 0, 0},
        {"too short for one segment", none, [] { return standin::AddLine(0, 0, 0.05f, 0); }, Kind::Unchanged, 0, 0},
        {"a point", none, [] { return standin::AddPoint(1, 1); }, Kind::Unchanged, 0, 0},
        {"the fourth point fails", [] { standin::FailCalPtAt(4); }, line, Kind::Restored, 3, 0},
        {"the copy cannot be resized", [] { standin::FailResizeAt(1); }, line, Kind::Restored, 0, 0},
        {"no copy is made", [] { standin::FailCloneAt(1); }, line, Kind::Unchanged, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        standin::ResetDrawing();
        ExplSettings = fixture::DefaultSettings;
        row.arrange();
        const int id = row.entity();
        const auto got = Expl({id});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].entity, id);
        EXPECT_EQ(standin::OutcomeName(got[0].kind), std::string(standin::OutcomeName(row.kind)));
        EXPECT_EQ(got[0].sampled, row.sampled);
        EXPECT_EQ(got[0].kept, row.kept);
    }
}

TEST_F(OutcomeTest, CountsOfOneEntityDoNotSpillIntoTheNext)
{
    // a refused entity between two converted ones, and a failure in the
    // last: each line tells only its own
    const int a = standin::AddLine(0, 0, 1, 0);     // 5 segments
    const int b = standin::AddLine(0, 0, 3000, 0);  // refused
    const int c = standin::AddCircle(0, 0, 1);
    const int d = standin::AddLine(0, 0, 2, 0);     // 10 segments, fails at its 7th point
    standin::FailCalPtAt(6 + 31 + 7);
    const auto got = Expl({a, b, c, d});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].kind, Kind::Converted);
    EXPECT_EQ(got[0].sampled, 6);
    EXPECT_EQ(got[1].kind, Kind::Refused);
    EXPECT_EQ(got[1].sampled, 0);
    EXPECT_EQ(got[2].kind, Kind::Converted);
    EXPECT_EQ(got[2].sampled, 31);
    EXPECT_EQ(got[3].kind, Kind::Restored);
    EXPECT_EQ(got[3].sampled, 6);
    EXPECT_TRUE(standin::TakeOutcomes().empty()) << "the list is emptied when taken";
    EXPECT_TRUE(standin::CallLog().empty()) << "the log stays off";
}

TEST_F(OutcomeTest, LargestDropIsTheFarthestRemovedNodeFromItsChord)
{
    // a half circle of radius 1 in two segments: its middle node lies 1
    // from the chord between its ends
    struct Case {
        const char *what;
        float tolerance;
        std::int32_t reduce;
        int kept;
        double drop;
    };
    const std::vector<Case> cases = {
        {"the middle node dropped", 1.5f, 1, 2, 1.0},
        {"kept within a smaller tolerance", 0.5f, 1, 3, 0.0},
        {"no reduction", 1.5f, 0, 3, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        standin::ResetDrawing();
        ExplSettings = fixture::DefaultSettings;
        ExplSettings.ByLength = 0;
        ExplSettings.SegCount = 2;
        ExplSettings.Reduce = c.reduce;
        ExplSettings.Tolerance = c.tolerance;
        const auto got = Expl({standin::AddArc(0, 0, 1, 0, 180)});
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].kind, Kind::Converted);
        EXPECT_EQ(got[0].kept, c.kept);
        EXPECT_NEAR(got[0].largestDrop, c.drop, 1e-6);
    }
    // a line reduced to its ends: its dropped nodes lie on the chord
    standin::ResetDrawing();
    ExplSettings = fixture::DefaultSettings;
    const auto line = Expl({standin::AddLine(0, 0, 5, 0)});
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].kept, 2);
    EXPECT_NEAR(line[0].largestDrop, 0.0, 1e-6);
}

}  // namespace
