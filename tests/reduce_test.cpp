// The removal of obsolete nodes (ReduceNodes), on path records of the
// stand-in drawing.
#include <cmath>
#include <limits>

#include "fixture.h"

namespace {

using standin::CallLog;
using standin::Vec2;
using Calls = std::vector<std::string>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

class ReduceTest : public fixture::EngineTest {
protected:
    // Reduces the path entity; checks that the address handed back is the
    // entity's record and returns the path as it is afterwards.
    static standin::PathView Reduce(int path)
    {
        PathEntity *result = ReduceNodes(static_cast<PathEntity *>(standin::Address(path)));
        EXPECT_EQ(static_cast<void *>(result), standin::Address(path));
        return standin::ReadPath(path);
    }

    static std::vector<std::pair<double, double>> NodesOf(const standin::PathView &v)
    {
        std::vector<std::pair<double, double>> out;
        for (const Vec2 &n : v.nodes)
            out.emplace_back(n.x, n.y);
        return out;
    }
};

using Points = std::vector<std::pair<double, double>>;

TEST_F(ReduceTest, WorkedExample)
{
    const float y1 = 0.02f;
    const int path = standin::AddPath({{0, 0}, {1, y1}, {2, 0}, {3, 0}, {4, 1}, {5, 2}}, false);
    const standin::PathView v = Reduce(path);

    EXPECT_EQ(CallLog(), (Calls{
                             "_DistP2L(1, 0.0199999996, 0, 0, 2, 0)",
                             "_DistP2L(1, 0.0199999996, 0, 0, 3, 0)",
                             "_DistP2L(2, 0, 0, 0, 3, 0)",
                             "_DistP2L(1, 0.0199999996, 0, 0, 4, 1)",  // 0.223 away: P1 and P2 go
                             "_DistP2L(4, 1, 3, 0, 5, 2)",             // on the chord: P4 goes
                             "DLResize(#1, 66)",
                         }));
    EXPECT_EQ(NodesOf(v), (Points{{0, 0}, {3, 0}, {5, 2}}));
    EXPECT_EQ(v.nodeCount, 3);
    EXPECT_EQ(v.segTotal, 2.0f);
    EXPECT_EQ(standin::RecordSize(path), 66u);
    EXPECT_EQ(standin::ResizeCount(path), 1);
}

TEST_F(ReduceTest, CollinearNodesLeaveTheEndsAfterEveryChordIsRetested)
{
    std::vector<Vec2> nodes;
    for (int i = 0; i <= 10; ++i)
        nodes.push_back({static_cast<double>(i), 2.0 * i});
    const int path = standin::AddPath(nodes, false);
    const standin::PathView v = Reduce(path);
    EXPECT_EQ(standin::DistCalls(), 45);
    EXPECT_EQ(NodesOf(v), (Points{{0, 0}, {10, 20}}));
    EXPECT_EQ(v.nodeCount, 2);
    EXPECT_EQ(v.segTotal, 1.0f);
    EXPECT_EQ(standin::RecordSize(path), 58u);
}

TEST_F(ReduceTest, NodeOnTheToleranceOrBeyond)
{
    // One inner node: its distance from the chord is either its height
    // above the x axis (exact in float) or a value the host is made to give.
    const float tol = 0.05f;
    const double tolD = tol;
    const float above = std::nextafter(tol, 1.0f);
    struct Row {
        const char *name;
        float tolerance;
        float height;                  // of the inner node
        std::optional<double> distance;  // given by the host instead
        bool removed;
    };
    const Row rows[] = {
        {"height +tolerance", tol, tol, {}, true},
        {"height -tolerance", tol, -tol, {}, true},
        {"height just above +tolerance", tol, above, {}, false},
        {"height just below -tolerance", tol, -above, {}, false},
        {"tolerance 0, on the chord", 0.0f, 0.0f, {}, true},
        {"tolerance 0, off by 1e-30", 0.0f, 1e-30f, {}, false},
        {"negative tolerance, on the chord", -0.01f, 0.0f, {}, false},
        {"NaN tolerance, on the chord", std::numeric_limits<float>::quiet_NaN(), 0.0f, {}, false},
        {"infinite tolerance", std::numeric_limits<float>::infinity(), 1e30f, {}, true},
        // the negated distance is rounded to float before the comparison
        {"distance +(tolerance + 1e-10)", tol, 1, tolD + 1e-10, false},
        {"distance -(tolerance + 1e-10)", tol, 1, -(tolD + 1e-10), true},
        {"distance -(tolerance + 3e-9)", tol, 1, -(tolD + 3e-9), false},
        {"distance 0", tol, 1, 0.0, true},
        {"distance NaN", tol, 0, NaN, false},
        {"distance +inf", tol, 0, Inf, false},
        {"distance -inf", tol, 0, -Inf, false},
        {"distance NaN, infinite tolerance", std::numeric_limits<float>::infinity(), 0, NaN, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NextRow();
        ExplSettings.Tolerance = row.tolerance;
        if (row.distance)
            standin::SetDistanceAlways(*row.distance);
        const int path = standin::AddPath({{0, 0}, {1, row.height}, {2, 0}}, false);
        const standin::PathView v = Reduce(path);
        EXPECT_EQ(standin::DistCalls(), 1);
        EXPECT_EQ(v.nodeCount, row.removed ? 2 : 3);
        EXPECT_EQ(v.segTotal, row.removed ? 1.0f : 2.0f);
        EXPECT_EQ(standin::RecordSize(path), row.removed ? 58u : 66u);
    }
}

TEST_F(ReduceTest, ANaNDistanceEndsTheChordWhereverItComes)
{
    // Collinear nodes, but the host gives NaN for the third distance asked
    // for (node 2 on the chord 0-3): the chord 0-2 is the longest that holds.
    standin::SetDistanceAt(3, NaN);
    const int path = standin::AddPath({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, false);
    const standin::PathView v = Reduce(path);
    EXPECT_EQ(NodesOf(v), (Points{{0, 0}, {2, 0}, {4, 0}}));
}

TEST_F(ReduceTest, PathsOfTwoNodesOrFewerAskNoDistanceAndAreStillResized)
{
    struct Row {
        const char *name;
        std::vector<Vec2> nodes;
        std::size_t size;
    };
    const Row rows[] = {
        {"no node", {}, 42},
        {"one node", {{1, 1}}, 50},
        {"two nodes", {{1, 1}, {2, 2}}, 58},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NextRow();
        const int path = standin::AddPath(row.nodes, false);
        const standin::PathView v = Reduce(path);
        EXPECT_EQ(CallLog(), Calls{"DLResize(#1, " + std::to_string(row.size) + ")"});
        EXPECT_EQ(v.nodeCount, row.nodes.size());
        EXPECT_EQ(standin::RecordSize(path), row.size);
    }
}

TEST_F(ReduceTest, ClosedPathIsReducedLikeAnOpenOne)
{
    // The closing segment plays no part: both ends stay, and SegTotal
    // keeps counting it.
    const int path = standin::AddPath({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, true);
    const standin::PathView v = Reduce(path);
    EXPECT_EQ(NodesOf(v), (Points{{0, 0}, {3, 0}}));
    EXPECT_EQ(v.segTotal, 2.0f);
    EXPECT_EQ(v.pathFlags, PathClosed);
}

TEST_F(ReduceTest, FailingFirstChordMakesTheNextNodeTheAnchor)
{
    const std::vector<Vec2> zigzag = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}};
    const int path = standin::AddPath(zigzag, false);
    const standin::PathView v = Reduce(path);
    EXPECT_EQ(CallLog(), (Calls{
                             "_DistP2L(1, 1, 0, 0, 2, 0)",
                             "_DistP2L(2, 0, 1, 1, 3, 1)",
                             "_DistP2L(3, 1, 2, 0, 4, 0)",
                             "DLResize(#1, 82)",
                         }));
    EXPECT_EQ(v.nodeCount, 5);
    EXPECT_EQ(v.segTotal, 4.0f);
}

TEST_F(ReduceTest, ChordStopsAtItsFirstFailureEvenIfALongerOneWouldHold)
{
    // P1 lies within the tolerance of P0-P2 and of P0-P4, but not of P0-P3:
    // the chord from P0 ends at P2, though P0-P4 would hold.
    const float t = 0.05f;
    const int path = standin::AddPath({{0, 0}, {1, -0.04f}, {2, 0}, {3, t}, {4, 0}}, false);
    const standin::PathView v = Reduce(path);
    EXPECT_EQ(NodesOf(v), (Points{{0, 0}, {2, 0}, {4, 0}}));
    EXPECT_EQ(standin::DistCalls(), 3);
    EXPECT_EQ(v.segTotal, 2.0f);
}

TEST_F(ReduceTest, ConversionReducesTheSampledPath)
{
    // A circle in 8 parts keeps its 8 nodes; a quarter arc of radius 10 in
    // 60 parts keeps some of its sampled nodes, the ends among them, and
    // every node that went lies within the tolerance of the chord between
    // the kept nodes around it.
    ExplSettings.ByLength = 0;
    ExplSettings.SegCount = 8;
    const int circle = standin::AddCircle(0, 0, 1);
    const standin::PathView c = standin::ReadPath(Explode(circle));
    EXPECT_EQ(c.nodeCount, 8);
    EXPECT_EQ(c.segTotal, 8.0f);
    ExpectDrawnOnceInFinalState(circle);

    ExplSettings.SegCount = 60;
    const int arc = standin::AddArc(0, 0, 10, 0, 90);
    const int path = Explode(arc);
    const standin::PathView a = standin::ReadPath(path);
    EXPECT_LT(a.nodeCount, 61);
    EXPECT_GT(a.nodeCount, 2);
    EXPECT_EQ(a.segTotal, static_cast<float>(a.nodeCount - 1));
    EXPECT_EQ(standin::RecordSize(path), standin::HeaderSize + 8u * a.nodeCount);
    ExpectDrawnOnceInFinalState(arc);

    std::vector<Vec2> sampled;
    for (float t : standin::ParamsAsked(arc)) {
        const Vec2 p = standin::PointOf(arc, t).value();
        sampled.push_back({fixture::ToFloat(p.x), fixture::ToFloat(p.y)});
    }
    ASSERT_EQ(sampled.size(), 61u);
    const auto same = [](Vec2 p, Vec2 q) { return p.x == q.x && p.y == q.y; };
    std::size_t k = 0;  // index into sampled of the last kept node
    ASSERT_TRUE(same(a.nodes.front(), sampled.front()));
    for (std::size_t n = 1; n < a.nodes.size(); ++n) {
        std::size_t next = k + 1;
        while (next < sampled.size() && !same(sampled[next], a.nodes[n]))
            ++next;
        ASSERT_LT(next, sampled.size()) << "node " << n << " was never sampled";
        const Vec2 p = sampled[k], q = sampled[next];
        for (std::size_t j = k + 1; j < next; ++j) {
            const double cross = (q.x - p.x) * (sampled[j].y - p.y) - (q.y - p.y) * (sampled[j].x - p.x);
            EXPECT_LE(std::abs(cross) / std::hypot(q.x - p.x, q.y - p.y), 0.05) << "removed node " << j;
        }
        k = next;
    }
    EXPECT_EQ(k, sampled.size() - 1) << "the last node is kept";
}

}  // namespace
