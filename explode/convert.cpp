// Conversion of one entity into a path of straight segments.
//
// The nodes are the host's points at evenly spaced parameters from the
// entity's start to its end. Their number is either the fixed SegCount or
// the entity's length divided by SegLength, rounded. The record is sized
// once, before sampling, for every node it can need, so the host writes each
// point straight into place; reduction may shrink it once more afterwards.
#include "explode/explode.h"
#include "settings/settings.h"

namespace {

constexpr char TooManyNodes[] = "Too many nodes!";

// The largest count whose record, count * 8 + 50 bytes, fits MaxRecordSize.
constexpr std::int32_t MaxSegments = (MaxRecordSize - PathSize(1)) / static_cast<std::int32_t>(sizeof(NodePt));
static_assert(MaxSegments == 7493);
// A closed path of fewer segments would have fewer than three nodes.
constexpr std::int32_t MinClosedSegments = 3;

// length / SegLength rounded half up in double precision, or -1 when the
// quotient has no 32-bit integer value (SegLength 0, a NaN or infinite
// length, a quotient beyond 2^31): such a count is refused like any other
// count beyond the limit, without ever being converted.
std::int32_t CountByLength(double length, float segLength)
{
    const double q = length / static_cast<double>(segLength) + 0.5;
    if (!(q > -2147483649.0 && q < 2147483648.0))
        return -1;
    return static_cast<std::int32_t>(q);  // cuts toward zero
}

// Puts the source back as it was after a failed conversion: its copy goes,
// the source returns and is drawn.
void Restore(Entity source, Entity copy)
{
    DLDelete(copy);
    DLUnErase(source);
    _EDraw(source);
}

}  // namespace

extern "C" int XPCALL ExplEntity(int, Entity entity)
{
    const int classH = _EClassH(entity);
    if (!(classH & ClassEvaluable)) {
        _EDraw(entity);
        return 0;
    }

    const std::int32_t count = ExplSettings.ByLength ? CountByLength(_EInfoLength(entity), ExplSettings.SegLength)
                                                     : ExplSettings.SegCount;
    if (count < 0 || count > MaxSegments) {
        _WarnBox(TooManyNodes);
        _EDraw(entity);
        return 0;
    }
    // An open path needs two nodes and a closed one three: count 0 would
    // leave one node (open) or none (closed), and counts 1 and 2 of a
    // closed source one node or two, a path drawn there and back. Such an
    // entity stays as it is rather than lose its geometry.
    if (count == 0 || (count < MinClosedSegments && (_EClass(entity) & ClassClosed))) {
        _EDraw(entity);
        return 0;
    }
    const std::int32_t size = PathSize(count + 1);

    _EUndraw(entity);
    const Entity copy = DLClone(entity);
    if (!copy) {
        _EDraw(entity);
        return 0;
    }
    auto *path = static_cast<PathEntity *>(DLResize(copy, size));
    if (!path) {
        Restore(entity, copy);
        return 0;
    }

    path->EntType = PathType;
    path->EntSize = static_cast<std::uint32_t>(size);
    path->NodeCount = static_cast<std::uint16_t>(count + 1);
    path->Host28 = 0;
    path->Host29 = 0;
    path->Host30 = 0;
    path->SegTotal = static_cast<float>(path->NodeCount - 1);
    if (_EClass(entity) & ClassClosed)
        path->NodeCount = static_cast<std::uint16_t>(path->NodeCount - 1);
    path->PathFlags = (_EClass(entity) & ClassClosed) ? PathClosed : 0;

    // The parameter grows by repeated addition, rounded to float at every
    // step, so after many steps it drifts from i / count. An open path's
    // last node is asked for at 1 itself, so that the path ends where the
    // source ends and entities that met still meet; a closed path leaves
    // out the node at the end, which would repeat its first.
    NodePt *nodes = PathNodes(path);
    const double step = 1.0 / static_cast<double>(count);
    const std::uint32_t last = path->PathFlags & PathClosed ? path->NodeCount : path->NodeCount - 1u;
    float t = 0.0f;
    for (std::uint32_t i = 0; i < path->NodeCount; ++i) {
        if (i == last)
            t = 1.0f;
        if (_ECalPt2(entity, t, &nodes[i]) == 0) {
            Restore(entity, path);
            return 0;
        }
        t = static_cast<float>(static_cast<double>(t) + step);
    }

    if (ExplSettings.Reduce)
        path = ReduceNodes(path);
    _EDraw(path);
    return 0;
}
