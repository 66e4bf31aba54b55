// The conversion of one entity into a path of straight segments
// (ExplEntity), run against the stand-in drawing.
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "fixture.h"

namespace {

using fixture::Bits;
using fixture::KeptHeader;
using fixture::TooManyNodes;
using standin::CallLog;
using standin::Vec2;
using Calls = std::vector<std::string>;

constexpr double Pi = 3.14159265358979323846;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

class ConvertTest : public fixture::EngineTest {};

double Dist(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// -- the whole conversion ------------------------------------------------------

TEST_F(ConvertTest, LineWithDefaultSettingsCallsTheHostInThisOrder)
{
    const int line = standin::AddLine(0, 0, 1, 0);  // length 1: 5 segments of 0.2
    const int path = Explode(line);

    // Five segments need six nodes, so the first resize asks for 42 header bytes plus 6 * 8, which
    // is 90. Parameters are floats, hence 0.200000003. Every inner node lies on the line, so the
    // chord from node 0 reaches the end after 1 + 2 + 3 + 4 = 10 distance calls. Two nodes are
    // left, and the last resize asks for 42 + 16 = 58.
    EXPECT_EQ(CallLog(), (Calls{
                             "_EClassH(#1)",
                             "_EInfoLength(#1)",
                             "_EUndraw(#1)",
                             "DLClone(#1)",
                             "DLResize(#2, 90)",
                             "_EClass(#1)",
                             "_EClass(#1)",
                             "_ECalPt2(#1, 0)",
                             "_ECalPt2(#1, 0.200000003)",
                             "_ECalPt2(#1, 0.400000006)",
                             "_ECalPt2(#1, 0.600000024)",
                             "_ECalPt2(#1, 0.800000012)",
                             "_ECalPt2(#1, 1)",
                             // every chord from node 0 is tested afresh over all its inner nodes
                             "_DistP2L(0.200000003, 0, 0, 0, 0.400000006, 0)",
                             "_DistP2L(0.200000003, 0, 0, 0, 0.600000024, 0)",
                             "_DistP2L(0.400000006, 0, 0, 0, 0.600000024, 0)",
                             "_DistP2L(0.200000003, 0, 0, 0, 0.800000012, 0)",
                             "_DistP2L(0.400000006, 0, 0, 0, 0.800000012, 0)",
                             "_DistP2L(0.600000024, 0, 0, 0, 0.800000012, 0)",
                             "_DistP2L(0.200000003, 0, 0, 0, 1, 0)",
                             "_DistP2L(0.400000006, 0, 0, 0, 1, 0)",
                             "_DistP2L(0.600000024, 0, 0, 0, 1, 0)",
                             "_DistP2L(0.800000012, 0, 0, 0, 1, 0)",
                             "DLResize(#2, 58)",
                             "_EDraw(#2)",
                         }));
    EXPECT_EQ(path, 2);
    const standin::PathView v = standin::ReadPath(path);
    EXPECT_EQ(v.nodeCount, 2);
    EXPECT_EQ(v.segTotal, 1.0f);
    // The vector must hold both nodes before they are indexed.
    ASSERT_EQ(v.nodes.size(), 2u);
    EXPECT_EQ(v.nodes[0].x, 0.0);
    EXPECT_EQ(v.nodes[1].x, 1.0);
    EXPECT_EQ(standin::LiveEntities(), std::vector<int>{path});
    EXPECT_EQ(standin::StateOf(line), standin::State::Erased);
    ExpectDrawnOnceInFinalState(line);
}

// -- how many segments ---------------------------------------------------------

TEST_F(ConvertTest, CountByLengthIsRoundedFromTheFloatSegmentLength)
{
    // SegLength 0.2 is held as 0.2000000030, so the halves 2.5 and 7.5 come
    // out just below and round down.
    struct Row {
        const char *name;
        float length;
        int count;  // 0: the line stays as it is
    };
    const Row rows[] = {
        {"1.0", 1.0f, 5}, {"2.0", 2.0f, 10}, {"0.5", 0.5f, 2}, {"1.5", 1.5f, 7}, {"0.05", 0.05f, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NextRow();
        // With the reduction on, a straight line would shrink to two nodes whatever its count, and
        // the count could not be read from the result.
        ExplSettings.Reduce = 0;
        const int line = standin::AddLine(0, 0, row.length, 0);
        const std::vector<std::uint8_t> before = standin::RecordBytes(line);
        const int result = Explode(line);
        EXPECT_EQ(standin::Warnings(), Calls{});
        if (row.count == 0) {
            // A count of 0 is found right after the length is read, before anything is undrawn or
            // cloned; the closing draw is the only other call.
            EXPECT_EQ(CallLog(), (Calls{"_EClassH(#1)", "_EInfoLength(#1)", "_EDraw(#1)"}));
            ExpectUnchanged(line, before);
            continue;
        }
        // A header of 42 bytes and 8 for each of count + 1 nodes: count 7 gives 42 + 64 = 106.
        // Exactly one resize is expected, as the second belongs to the reduction.
        const std::uint32_t size = 8 * row.count + 50;
        EXPECT_EQ(standin::CallsOf("DLResize"), Calls{"DLResize(#2, " + std::to_string(size) + ")"});
        const standin::PathView v = standin::ReadPath(result);
        EXPECT_EQ(v.nodeCount, row.count + 1);
        EXPECT_EQ(v.segTotal, static_cast<float>(row.count));
        EXPECT_EQ(v.entSize, size);
        ExpectDrawnOnceInFinalState(line);
    }
}

TEST_F(ConvertTest, CountsThatLeaveTooFewNodesLeaveTheEntityAsItIs)
{
    // Count 0 of an open entity would make one node, counts 0 to 2 of a
    // closed one no node, one, or two drawn there and back: the entity
    // stays, drawn, without a message.
    struct Row {
        const char *name;
        std::function<int()> make;
        // In the rows by length, SegCount is 10, a count that would convert; the entity staying as
        // it is therefore shows that the length decided.
        std::int32_t byLength, segCount;
        std::optional<double> length;
        Calls calls;
    };
    const auto line = [] { return standin::AddLine(0, 0, 0.05f, 0); };
    const auto circle = [] { return standin::AddCircle(0, 0, 1); };
    const auto tinyCircle = [] { return standin::AddCircle(0, 0, 0.03f); };   // length 0.19: count 1
    const auto smallCircle = [] { return standin::AddCircle(0, 0, 0.075f); };  // length 0.47: count 2
    // The logs tell where each count is turned away. Count 0 is dropped for open and closed
    // entities alike, before _EClass is asked; counts 1 and 2 need _EClass first, because only a
    // closed entity is left alone for them. A length of -0.05 gives -0.25, which rounds to 0 and
    // so stays silent, while a length of -1 gives about -5 and is refused with a warning.
    const Row rows[] = {
        {"open, count 0 by length", line, 1, 10, {}, {"_EClassH(#1)", "_EInfoLength(#1)", "_EDraw(#1)"}},
        {"open, SegCount 0", line, 0, 0, {}, {"_EClassH(#1)", "_EDraw(#1)"}},
        {"open, length -0.05 rounds to 0", line, 1, 10, -0.05, {"_EClassH(#1)", "_EInfoLength(#1)", "_EDraw(#1)"}},
        {"closed, SegCount 0", circle, 0, 0, {}, {"_EClassH(#1)", "_EDraw(#1)"}},
        {"closed, SegCount 1", circle, 0, 1, {}, {"_EClassH(#1)", "_EClass(#1)", "_EDraw(#1)"}},
        {"closed, count 1 by length", tinyCircle, 1, 10, {},
         {"_EClassH(#1)", "_EInfoLength(#1)", "_EClass(#1)", "_EDraw(#1)"}},
        {"closed, SegCount 2", circle, 0, 2, {}, {"_EClassH(#1)", "_EClass(#1)", "_EDraw(#1)"}},
        {"closed, count 2 by length", smallCircle, 1, 10, {},
         {"_EClassH(#1)", "_EInfoLength(#1)", "_EClass(#1)", "_EDraw(#1)"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NextRow();
        ExplSettings.ByLength = row.byLength;
        ExplSettings.SegCount = row.segCount;
        const int id = row.make();
        if (row.length)
            standin::SetLength(id, *row.length);
        // Taken after SetLength, so that the comparison covers only what the conversion does.
        const std::vector<std::uint8_t> before = standin::RecordBytes(id);
        Explode(id);
        EXPECT_EQ(CallLog(), row.calls);
        EXPECT_EQ(standin::Warnings(), Calls{});
        EXPECT_EQ(standin::UndrawCount(id), 0);
        ExpectUnchanged(id, before);
    }
}

// The fewest nodes a path can have: two for an open one, three for a
// closed one.
TEST_F(ConvertTest, SmallestCountsMakeTheSmallestPaths)
{
    struct Row {
        const char *name;
        bool closed;
        std::int32_t segCount;
        // The parameters the source is asked for, in order. The closed row stops at two thirds,
        // since 1 would give the first node again.
        std::vector<float> params;
        std::uint8_t flags;
    };
    const Row rows[] = {
        {"open, count 1", false, 1, {0.0f, 1.0f}, 0},
        {"closed, count 3", true, 3, {0.0f, 0.33333334f, 0.6666667f}, PathClosed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NextRow();
        ExplSettings.ByLength = 0;
        ExplSettings.Reduce = 0;
        ExplSettings.SegCount = row.segCount;
        const int id = row.closed ? standin::AddCircle(0, 0, 1) : standin::AddLine(0, 0, 1, 1);
        const standin::PathView v = standin::ReadPath(Explode(id));
        EXPECT_EQ(v.nodeCount, row.params.size());
        // For the open path this is one less than the node count, for the closed one equal to it:
        // the segment back to the first node counts too.
        EXPECT_EQ(v.segTotal, static_cast<float>(row.segCount));
        EXPECT_EQ(v.pathFlags, row.flags);
        EXPECT_EQ(standin::ParamsAsked(id), row.params);
        ExpectDrawnOnceInFinalState(id);
    }
}

TEST_F(ConvertTest, CountsBeyondTheLimitOrWithoutAnIntegerValueAreRefused)
{
    struct Row {
        const char *name;
        std::int32_t byLength, segCount;
        float segLength;
        std::optional<double> length;  // of a line 1 long unless given
    };
    const float seg = 0.2f;
    // The limit is approached from both sides and in both modes. 7494 is the first count refused,
    // and negative counts are refused as well. By length, 1e8 gives a quotient of about 5e8, which
    // fits an int but is far too large, while 2^31 is one more than a 32-bit int can hold, so the
    // range has to be checked before the conversion to an integer. SegLength 0 makes the quotient
    // infinite, and NaN on either side makes it NaN.
    const Row rows[] = {
        {"SegCount 7494", 0, 7494, seg, {}},
        {"SegCount INT_MAX", 0, INT_MAX, seg, {}},
        {"SegCount -1", 0, -1, seg, {}},
        {"SegCount INT_MIN", 0, INT_MIN, seg, {}},
        {"length for 7494 segments", 1, 10, seg, 7494 * static_cast<double>(seg)},
        {"length 1e8", 1, 10, seg, 1e8},
        {"quotient 2^31", 1, 10, seg, 2147483648.0 * static_cast<double>(seg)},
        {"length 1e30", 1, 10, seg, 1e30},
        {"length -1", 1, 10, seg, -1.0},
        {"length NaN", 1, 10, seg, NaN},
        {"length +inf", 1, 10, seg, Inf},
        {"length -inf", 1, 10, seg, -Inf},
        {"SegLength 0", 1, 10, 0.0f, {}},
        {"SegLength -0.2", 1, 10, -0.2f, {}},
        {"SegLength NaN", 1, 10, std::numeric_limits<float>::quiet_NaN(), {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NextRow();
        ExplSettings.ByLength = row.byLength;
        ExplSettings.SegCount = row.segCount;
        ExplSettings.SegLength = row.segLength;
        const int line = standin::AddLine(0, 0, 1, 0);
        if (row.length)
            standin::SetLength(line, *row.length);
        const std::vector<std::uint8_t> before = standin::RecordBytes(line);
        Explode(line);
        // The logs differ only in _EInfoLength, which is called when the count comes from the
        // length. In both the warning precedes the draw, and no undraw or clone appears.
        const Calls byLength = {"_EClassH(#1)", "_EInfoLength(#1)", "_WarnBox(\"Too many nodes!\")", "_EDraw(#1)"};
        const Calls byCount = {"_EClassH(#1)", "_WarnBox(\"Too many nodes!\")", "_EDraw(#1)"};
        EXPECT_EQ(CallLog(), row.byLength ? byLength : byCount);
        EXPECT_EQ(standin::Warnings(), Calls{TooManyNodes});
        EXPECT_EQ(standin::UndrawCount(line), 0);
        EXPECT_EQ(standin::CloneCalls(), 0);
        ExpectUnchanged(line, before);
    }
}

TEST_F(ConvertTest, LargestCountMakesTheLargestRecord)
{
    struct Row {
        const char *name;
        std::int32_t byLength;
        std::optional<double> length;
    };
    // Multiplying by the float 0.2 widened to double, not by the double 0.2, makes the quotient
    // come back as 7493; the two values differ slightly.
    const Row rows[] = {
        {"SegCount 7493", 0, {}},
        {"length for 7493 segments", 1, 7493 * static_cast<double>(0.2f)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NextRow();
        ExplSettings.ByLength = row.byLength;
        ExplSettings.SegCount = 7493;
        ExplSettings.Reduce = 0;
        const int line = standin::AddLine(0, 0, 1000, 0);
        // Its own length of 1000 would give 5000 segments, so the row by length sets another one
        // below.
        if (row.length)
            standin::SetLength(line, *row.length);
        const int path = Explode(line);
        EXPECT_EQ(standin::Warnings(), Calls{});
        // 7494 nodes take 42 + 8 * 7494 = 59994 bytes. One segment more would take 60002.
        EXPECT_EQ(standin::CallsOf("DLResize"), Calls{"DLResize(#2, 59994)"});
        const standin::PathView v = standin::ReadPath(path);
        EXPECT_EQ(v.entSize, 59994u);
        EXPECT_EQ(standin::RecordSize(path), 59994u);
        EXPECT_EQ(v.nodeCount, 7494);
        EXPECT_EQ(v.segTotal, 7493.0f);
        ASSERT_EQ(v.nodes.size(), 7494u);
        // the last node is the line's end, whatever 7493 rounded steps drift
        EXPECT_EQ(standin::ParamsAsked(line).back(), 1.0f);
        EXPECT_EQ(v.nodes.back().x, 1000.0f);
        ExpectDrawnOnceInFinalState(line);
    }
}

TEST_F(ConvertTest, EachEntityBeyondTheLimitWarnsOnce)
{
    const int a = standin::AddLine(0, 0, 1, 0);
    const int b = standin::AddLine(0, 1, 1, 1);
    const int c = standin::AddLine(0, 2, 1, 2);
    // A length of 1e6 asks for about five million segments. The line between the two keeps its
    // true length of 1, which shows that a refusal does not carry over to the next entity.
    standin::SetLength(a, 1e6);
    standin::SetLength(c, 1e6);
    Explode(a);
    Explode(b);
    Explode(c);
    EXPECT_EQ(standin::Warnings(), (Calls{TooManyNodes, TooManyNodes}));
    // InPlaceOf gives the entity that now stands where b stood, as b itself was replaced by its
    // path.
    EXPECT_EQ(standin::KindOfEntity(standin::InPlaceOf(b)), standin::Kind::Path);
    for (int id : {a, b, c})
        ExpectDrawnOnceInFinalState(id);
}

// -- the parameters -------------------------------------------------------------

// Every parameter but an open path's last is the repeated float sum of
// 1/count, with the drift that carries; the last node of an open path is
// asked for at 1 itself, so that the path ends where its source ends.
TEST_F(ConvertTest, ParametersGrowByRepeatedFloatAdditionAndAnOpenPathEndsAtOne)
{
    struct Row {
        const char *name;
        bool closed;
        std::int32_t count;
        std::vector<float> params;  // the first ones, or all of them
        float beforeLast;           // the one before the last
        float last;
    };
    // Count 10 shows why the last parameter is not summed: nine additions reach 0.900000095, and a
    // tenth would pass 1. With count 1580 the sum would fall short instead. The closed row with
    // 1580 ends at 0.999344349, the same value that comes before the last in the open row, because
    // both are the 1579th sum.
    const Row rows[] = {
        {"count 3", false, 3, {0.0f, 0.33333334f, 0.6666667f, 1.0f}, 0.6666667f, 1.0f},
        // the sum would reach 1.0000001 here, the smallest float above 1
        {"count 10", false, 10,
         {0.0f, 0.100000001f, 0.200000003f, 0.300000012f, 0.400000006f, 0.5f, 0.600000024f, 0.700000048f,
          0.800000072f, 0.900000095f, 1.0f},
         0.900000095f, 1.0f},
        // the sum would stop at 0.999999344, 0.999977231 and 0.999978483
        {"count 100", false, 100, {0.0f, 0.00999999978f, 0.0199999996f}, 0.989999354f, 1.0f},
        {"count 1580", false, 1580, {0.0f, 0.000632911397f, 0.00126582279f}, 0.999344349f, 1.0f},
        {"count 7493", false, 7493, {0.0f, 0.000133457899f, 0.000266915798f}, 0.999845028f, 1.0f},
        // a closed path's last node is one step short of the end, as summed
        {"closed, count 4", true, 4, {0.0f, 0.25f, 0.5f, 0.75f}, 0.5f, 0.75f},
        {"closed, count 1580", true, 1580, {0.0f, 0.000632911397f}, 0.998711467f, 0.999344349f},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NextRow();
        ExplSettings.ByLength = 0;
        ExplSettings.Reduce = 0;
        ExplSettings.SegCount = row.count;
        const int id = row.closed ? standin::AddCircle(0, 0, 1) : standin::AddLine(0, 0, 316, 0);
        const standin::PathView v = standin::ReadPath(Explode(id));
        const std::vector<float> asked = standin::ParamsAsked(id);
        // An open path asks for one parameter more than its count. The size has to be right before
        // the second to last element is taken below.
        ASSERT_EQ(asked.size(), static_cast<std::size_t>(row.closed ? row.count : row.count + 1));
        for (std::size_t i = 0; i < row.params.size(); ++i)
            EXPECT_EQ(Bits(asked[i]), Bits(row.params[i])) << "parameter " << i << ": " << asked[i];
        EXPECT_EQ(Bits(asked[asked.size() - 2]), Bits(row.beforeLast)) << asked[asked.size() - 2];
        EXPECT_EQ(Bits(asked.back()), Bits(row.last)) << asked.back();
        // The exact 1 put in for the last sum must still lie above the parameter before it, or the
        // path would step back or repeat a point.
        for (std::size_t i = 1; i < asked.size(); ++i)
            EXPECT_LT(asked[i - 1], asked[i]) << "parameter " << i;
        if (!row.closed) {
            ASSERT_EQ(v.nodes.size(), asked.size());
            EXPECT_EQ(v.nodes.back().x, 316.0f) << "the path ends where the line ends";
        }
        ExpectDrawnOnceInFinalState(id);
    }
}

// -- the header of the result ------------------------------------------------------

TEST_F(ConvertTest, HeaderOfOpenAndClosedResults)
{
    // SegCount 4: the record is made for five nodes either way; a closed
    // path has four and, unreduced, keeps the fifth node's room unwritten.
    struct Row {
        const char *name;
        // hostKeepsSize says whether DLResize itself writes EntSize into the record; when it is
        // false, only the add-on's own write can set the field.
        bool closed, reduce, hostKeepsSize;
        std::uint16_t nodes;
        float segTotal;
        std::uint8_t flags;
        std::uint32_t entSize;
        std::size_t recordSize;
    };
    // Five nodes make 42 + 40 = 82 bytes, four make 74 and two make 58. entSize is the field in
    // the record and recordSize the room it really has. They part in the reduced rows of a host
    // that leaves EntSize alone: the closed one is cut to 74 bytes while the field still says 82.
    const Row rows[] = {
        {"open", false, false, true, 5, 4.0f, 0, 82, 82},
        {"open, reduced", false, true, true, 2, 1.0f, 0, 58, 58},
        {"closed", true, false, true, 4, 4.0f, PathClosed, 82, 82},
        {"closed, reduced", true, true, true, 4, 4.0f, PathClosed, 74, 74},
        // A host that leaves EntSize alone: the add-on writes it after the
        // first resize, and not after the one that ends the reduction.
        {"open, host leaves EntSize", false, false, false, 5, 4.0f, 0, 82, 82},
        {"open, reduced, host leaves EntSize", false, true, false, 2, 1.0f, 0, 82, 58},
        {"closed, host leaves EntSize", true, false, false, 4, 4.0f, PathClosed, 82, 82},
        {"closed, reduced, host leaves EntSize", true, true, false, 4, 4.0f, PathClosed, 82, 74},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NextRow();
        ExplSettings.ByLength = 0;
        ExplSettings.SegCount = 4;
        ExplSettings.Reduce = row.reduce;
        standin::SetResizeWritesEntSize(row.hostKeepsSize);
        const int id = row.closed ? standin::AddCircle(0, 0, 1) : standin::AddLine(0, 0, 4, 0);
        const std::vector<std::uint8_t> source = standin::RecordBytes(id);
        const int path = Explode(id);
        const std::vector<std::uint8_t> rec = standin::RecordBytes(path);
        const standin::PathView v = standin::ReadPath(path);
        EXPECT_EQ(v.entType, PathType);
        EXPECT_EQ(v.entSize, row.entSize);
        EXPECT_EQ(rec.size(), row.recordSize);
        EXPECT_EQ(v.nodeCount, row.nodes);
        EXPECT_EQ(v.segTotal, row.segTotal);
        EXPECT_EQ(v.pathFlags, row.flags);
        EXPECT_EQ(KeptHeader(rec), KeptHeader(source));
        // Bytes 28 to 33 must be zero in the result, and are therefore checked apart from the
        // header bytes that have to match the source.
        EXPECT_EQ(std::vector<std::uint8_t>(rec.begin() + 28, rec.begin() + 34), std::vector<std::uint8_t>(6, 0));
        // The four nodes of the closed path end at 42 + 32 = 74. Bytes 74 to 81 must still hold
        // the fill value of fresh memory, which proves that no fifth node was written.
        if (row.closed && !row.reduce)
            EXPECT_EQ(std::vector<std::uint8_t>(rec.end() - 8, rec.end()),
                      std::vector<std::uint8_t>(8, standin::FreshByte));
        ExpectDrawnOnceInFinalState(id);
    }
}

// -- failures ---------------------------------------------------------------------

// A host service that fails on the way leaves the source as it was, drawn
// again, with no copy left behind; only a failing last resize, once the
// path is complete, keeps the path in the record's first size. Either way
// the next entity converts as usual.
TEST_F(ConvertTest, AFailingHostServiceLeavesTheSourceOrAWholePathAndTheNextEntityConverts)
{
    // The expected logs are put together from the stages of one conversion, so each row shows at
    // which stage it broke off.
    const Calls start = {"_EClassH(#1)", "_EInfoLength(#1)", "_EUndraw(#1)", "DLClone(#1)"};
    const Calls sized = {"DLResize(#2, 90)", "_EClass(#1)", "_EClass(#1)"};
    const Calls points = {"_ECalPt2(#1, 0)",           "_ECalPt2(#1, 0.200000003)", "_ECalPt2(#1, 0.400000006)",
                          "_ECalPt2(#1, 0.600000024)", "_ECalPt2(#1, 0.800000012)", "_ECalPt2(#1, 1)"};
    const Calls reduced = {
        "_DistP2L(0.200000003, 0, 0, 0, 0.400000006, 0)", "_DistP2L(0.200000003, 0, 0, 0, 0.600000024, 0)",
        "_DistP2L(0.400000006, 0, 0, 0, 0.600000024, 0)", "_DistP2L(0.200000003, 0, 0, 0, 0.800000012, 0)",
        "_DistP2L(0.400000006, 0, 0, 0, 0.800000012, 0)", "_DistP2L(0.600000024, 0, 0, 0, 0.800000012, 0)",
        "_DistP2L(0.200000003, 0, 0, 0, 1, 0)",           "_DistP2L(0.400000006, 0, 0, 0, 1, 0)",
        "_DistP2L(0.600000024, 0, 0, 0, 1, 0)",           "_DistP2L(0.800000012, 0, 0, 0, 1, 0)",
    };
    // The way back once a copy exists: the copy is deleted first, then the source is brought back
    // and drawn.
    const Calls restored = {"DLDelete(#2)", "DLUnErase(#1)", "_EDraw(#1)"};
    const auto join = [](std::initializer_list<Calls> parts) {
        Calls all;
        for (const Calls &part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // The first n sampling calls, the failing one included, as it is logged too. n may be at most
    // 6, the size of points.
    const auto firstPoints = [&](std::size_t n) { return Calls(points.begin(), points.begin() + n); };

    struct Row {
        const char *name;
        void (*fail)(int call);
        // Which call of that service fails, counted from 1.
        int call;
        Calls calls;     // of the line (0,0)-(1,0): 5 segments of 0.2
        bool keepsPath;  // else the source is restored
    };
    // When DLClone fails there is no copy to delete, and the log goes straight to the draw. From
    // the first DLResize to the last sample, a failure runs the whole way back. The last DLResize
    // is different: the nodes are already reduced and the header complete, so the path is drawn
    // and kept.
    const Row rows[] = {
        {"DLClone gives no record", standin::FailCloneAt, 1, join({start, {"_EDraw(#1)"}}), false},
        {"DLResize before sampling gives no record", standin::FailResizeAt, 1,
         join({start, {"DLResize(#2, 90)"}, restored}), false},
        {"_ECalPt2 fails on the first node", standin::FailCalPtAt, 1, join({start, sized, firstPoints(1), restored}),
         false},
        {"_ECalPt2 fails on the third node", standin::FailCalPtAt, 3, join({start, sized, firstPoints(3), restored}),
         false},
        {"_ECalPt2 fails on a middle node", standin::FailCalPtAt, 4, join({start, sized, firstPoints(4), restored}),
         false},
        {"_ECalPt2 fails on the last node", standin::FailCalPtAt, 6, join({start, sized, points, restored}), false},
        {"the last DLResize gives no record", standin::FailResizeAt, 2,
         join({start, sized, points, reduced, {"DLResize(#2, 58)", "_EDraw(#2)"}}), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NextRow();
        const int line = standin::AddLine(0, 0, 1, 0);
        const std::vector<std::uint8_t> before = standin::RecordBytes(line);
        // Set after NextRow, since the call numbers count from the start of the row.
        row.fail(row.call);
        const int inPlace = Explode(line);

        EXPECT_EQ(CallLog(), row.calls);
        EXPECT_EQ(standin::UndrawCount(line), 1);
        if (row.keepsPath) {
            EXPECT_EQ(inPlace, 2);
            EXPECT_EQ(standin::StateOf(line), standin::State::Erased);
            // Only the first resize succeeded, so only that one is counted.
            EXPECT_EQ(standin::ResizeCount(inPlace), 1);
            const standin::PathView v = standin::ReadPath(inPlace);
            EXPECT_EQ(v.nodeCount, 2);
            EXPECT_EQ(v.segTotal, 1.0f);
            // The record keeps its room for six nodes, though the path uses two: 90 bytes where 58
            // would do.
            EXPECT_EQ(v.entSize, 90u);
            EXPECT_EQ(standin::RecordSize(inPlace), 90u);
            ExpectDrawnOnceInFinalState(line);
        } else {
            ExpectUnchanged(line, before);
            // Walks the numbers given out after the line; whatever the attempt created must be
            // deleted again.
            for (int id = line + 1; id <= standin::EntityCount(); ++id)
                EXPECT_EQ(standin::StateOf(id), standin::State::Deleted) << "#" << id;
        }
        EXPECT_EQ(standin::LiveEntities(), std::vector<int>{inPlace});

        // The injected failure hits a single call, so this second line, converted without a reset
        // in between, shows that no state was left behind.
        const int next = standin::AddLine(0, 1, 1, 1);
        const int path = Explode(next);
        EXPECT_EQ(standin::KindOfEntity(path), standin::Kind::Path);
        EXPECT_EQ(standin::ReadPath(path).nodeCount, 2);
        EXPECT_EQ(standin::LiveEntities(), (std::vector<int>{inPlace, path}));
        ExpectDrawnOnceInFinalState(next);
        EXPECT_EQ(standin::Warnings(), Calls{});
    }
}

// -- every kind -------------------------------------------------------------------

TEST_F(ConvertTest, InvariantsHoldForEveryKind)
{
    struct Row {
        const char *name;
        std::function<int()> make;
        bool evaluable;
        bool closed;
        Vec2 start, end;  // end: open kinds only
        int count;        // with the default SegLength 0.2
    };
    const float quarter = static_cast<float>(Pi / 2);
    // The counts are the lengths divided by 0.2 and rounded. The arc of radius 2 over 90 degrees
    // is pi long, 15.7, so 16; the circle of radius 1 gives 31.4, so 31. The path measures 3 + 4 =
    // 7 and gives 35, and closing it adds the side of 5, so 12 gives 60.
    const Row rows[] = {
        {"line", [] { return standin::AddLine(0, 0, 3, 4); }, true, false, {0, 0}, {3, 4}, 25},
        {"arc", [] { return standin::AddArc(1, 1, 2, 0, 90); }, true, false, {3, 1}, {1, 3}, 16},
        {"arc, clockwise", [] { return standin::AddArc(0, 0, 1, 90, -180); }, true, false, {0, 1}, {0, -1}, 16},
        {"circle", [] { return standin::AddCircle(5, 5, 1); }, true, true, {6, 5}, {}, 31},
        {"elliptical arc", [=] { return standin::AddEllipse(0, 0, 2, 0, 0.5f, 0, quarter); }, true, false, {2, 0},
         {0, 1}, 12},
        {"ellipse", [] { return standin::AddFullEllipse(1, 1, 0, 2, 0.5f); }, true, true, {1, 3}, {}, 48},
        {"bezier", [] { return standin::AddBezier({{0, 0}, {1, 2}, {2, 2}, {3, 0}}, false); }, true, false, {0, 0},
         {3, 0}, 22},
        {"closed bezier",
         [] { return standin::AddBezier({{0, 0}, {1, 2}, {2, 2}, {3, 0}, {2, -2}, {1, -2}, {0, 0}}, true); }, true,
         true, {0, 0}, {}, 44},
        {"path", [] { return standin::AddPath({{0, 0}, {3, 0}, {3, 4}}, false); }, true, false, {0, 0}, {3, 4}, 35},
        {"closed path", [] { return standin::AddPath({{0, 0}, {3, 0}, {3, 4}}, true); }, true, true, {0, 0}, {}, 60},
        {"point", [] { return standin::AddPoint(1, 2); }, false, false, {}, {}, 0},
        {"text", [] { return standin::AddText(1, 2, "label"); }, false, false, {}, {}, 0},
    };
    for (const bool reduce : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (reduce ? ", reduced" : ""));
            NextRow();
            ExplSettings.Reduce = reduce;
            const int id = row.make();
            const std::vector<std::uint8_t> source = standin::RecordBytes(id);
            const int result = Explode(id);
            EXPECT_EQ(standin::Warnings(), Calls{});
            // Points and text are turned away after _EClassH alone, without their length being
            // asked.
            if (!row.evaluable) {
                EXPECT_EQ(CallLog(), (Calls{"_EClassH(#1)", "_EDraw(#1)"}));
                ExpectUnchanged(id, source);
                continue;
            }
            ASSERT_NE(result, id);
            EXPECT_EQ(standin::StateOf(id), standin::State::Erased);
            EXPECT_EQ(standin::LiveEntities(), std::vector<int>{result});
            ExpectDrawnOnceInFinalState(id);

            const std::vector<std::uint8_t> rec = standin::RecordBytes(result);
            const standin::PathView v = standin::ReadPath(result);
            EXPECT_EQ(v.entType, PathType);
            EXPECT_EQ(KeptHeader(rec), KeptHeader(source));
            EXPECT_EQ(v.entSize, rec.size());
            ASSERT_EQ(v.nodes.size(), v.nodeCount);
            ASSERT_GE(v.nodeCount, 2);
            EXPECT_NEAR(Dist(v.nodes.front(), row.start), 0, 1e-6);
            if (row.closed) {
                EXPECT_EQ(v.pathFlags, PathClosed);
                // A closed path has as many segments as nodes, the closing one included. The first
                // node must therefore not be stored again at the end, which the distance check
                // below makes sure of.
                EXPECT_EQ(v.segTotal, static_cast<float>(v.nodeCount));
                EXPECT_GT(Dist(v.nodes.back(), v.nodes.front()), 1e-3) << "the first node is repeated";
            } else {
                EXPECT_EQ(v.pathFlags, 0);
                EXPECT_EQ(v.segTotal, static_cast<float>(v.nodeCount - 1));
                EXPECT_NEAR(Dist(v.nodes.back(), row.end), 0, 1e-4);
            }
            if (reduce) {
                // After the reduction the record fits its nodes exactly, for closed paths too.
                // Nodes can only be dropped, so the total is at most the original count.
                EXPECT_EQ(rec.size(), standin::HeaderSize + 8u * v.nodeCount);
                EXPECT_LE(v.segTotal, static_cast<float>(row.count));
            } else {
                EXPECT_EQ(v.segTotal, static_cast<float>(row.count));
                // Holds for open and closed paths alike: a closed one has one node fewer but keeps
                // the room for it.
                EXPECT_EQ(rec.size(), 8u * row.count + 50);
            }
        }
    }
}

TEST_F(ConvertTest, EveryEntityOfASelectionIsDrawnOnceAndKeepsItsPlace)
{
    const int line = standin::AddLine(0, 0, 1, 0);
    const int point = standin::AddPoint(5, 5);
    const int tooLong = standin::AddLine(0, 1, 1, 1);
    const int failing = standin::AddCircle(0, 0, 1);
    const int text = standin::AddText(0, 0, "note");
    const int arc = standin::AddArc(0, 0, 1, 0, 90);
    standin::SetLength(tooLong, 1e6);

    for (int id : {line, point, tooLong}) {
        SCOPED_TRACE(id);
        Explode(id);
    }
    // The call number counts from the start of the test, so the calls made so far are added. This
    // has to come after the first loop and right before the circle, the next entity to be sampled.
    standin::FailCalPtAt(standin::CalPtCalls() + 2);  // the circle's second node
    for (int id : {failing, text, arc}) {
        SCOPED_TRACE(id);
        Explode(id);
    }

    const int linePath = standin::InPlaceOf(line);
    const int arcPath = standin::InPlaceOf(arc);
    EXPECT_EQ(standin::KindOfEntity(linePath), standin::Kind::Path);
    EXPECT_EQ(standin::KindOfEntity(arcPath), standin::Kind::Path);
    // The order is that of the original entities, with each path at the place of its source.
    EXPECT_EQ(standin::LiveEntities(), (std::vector<int>{linePath, point, tooLong, failing, text, arcPath}));
    for (int id : {line, point, tooLong, failing, text, arc}) {
        SCOPED_TRACE(id);
        ExpectDrawnOnceInFinalState(id);
        // Only these three were taken off the screen. The circle failed later, while being
        // sampled, so it was undrawn once like the two that converted and then drawn again.
        const bool pastTheChecks = id == line || id == failing || id == arc;
        EXPECT_EQ(standin::UndrawCount(id), pastTheChecks ? 1 : 0);
    }
    // The one warning belongs to the line that is too long; a failing host service gives none.
    EXPECT_EQ(standin::Warnings(), Calls{TooManyNodes});
}

// -- what the conversion relies on in the stand-in ------------------------------------

TEST_F(ConvertTest, LengthsOfEveryKind)
{
    // The closed forms and the numerical ones the counts by length rest on.
    const float turn = static_cast<float>(2 * Pi);
    struct Row {
        const char *name;
        std::function<int()> make;
        double length;
    };
    const Row rows[] = {
        {"line", [] { return standin::AddLine(1, 1, 4, 5); }, 5.0},
        {"arc", [] { return standin::AddArc(0, 0, 2, 30, -90); }, Pi},
        {"circle", [] { return standin::AddCircle(0, 0, 3); }, 6 * Pi},
        // a 2 by 1 ellipse, over [0, 2 pi rounded to float]: the excess
        // runs where the speed is the minor half-axis, 1
        {"ellipse", [] { return standin::AddFullEllipse(0, 0, 2, 0, 0.5f); },
         9.68844822054769 + (static_cast<double>(turn) - 2 * Pi)},
        // the parabola y = 2x(3 - x)/3 as a cubic: 1.5 (sqrt 5 + asinh(2) / 2)
        {"bezier", [] { return standin::AddBezier({{0, 0}, {1, 2}, {2, 2}, {3, 0}}, false); },
         1.5 * (std::sqrt(5.0) + std::asinh(2.0) / 2)},
        {"closed path", [] { return standin::AddPath({{0, 0}, {3, 0}, {3, 4}}, true); }, 12.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NextRow();
        const int id = row.make();
        // The tolerance is relative, about 1e-9 for the ellipse. Rounding 2 pi to float adds about
        // 1.7e-7, so without that term in the expected length the row would fail.
        EXPECT_NEAR(_EInfoLength(standin::Address(id)), row.length, 1e-10 * row.length);
    }
}

TEST_F(ConvertTest, DrawingCatchesStaleAddressesAndStrayWrites)
{
    // The checks that every test ends with can fail.
    const int line = standin::AddLine(0, 0, 1, 0);
    const Entity old = standin::Address(line);
    // The record grows to 60 bytes and moves, so old is stale from here on. Byte 59 is new room
    // and holds the fill value.
    auto *moved = static_cast<std::uint8_t *>(DLResize(old, 60));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(static_cast<void *>(moved), old);
    EXPECT_EQ(moved[59], standin::FreshByte);
    _EDraw(old);
    int notARecord = 0;
    _EDraw(&notARecord);
    // One error for the stale address and one for an address that was no record at any time;
    // neither counts as a draw of the line.
    EXPECT_EQ(standin::Errors().size(), 2u);
    moved[60] = 0;                          // one past the end
    static_cast<std::uint8_t *>(old)[0] = 0;  // into the record left behind
    // Both writes are made on purpose, one for each kind of guard: the byte behind a record, and
    // the memory a moved record leaves.
    EXPECT_EQ(standin::GuardFaults().size(), 2u);
    EXPECT_EQ(standin::DrawCount(line), 0);
    // Clears the errors and guard faults provoked above, which would otherwise fail the checks at
    // the end of this test.
    standin::ResetDrawing();
}

}  // namespace
