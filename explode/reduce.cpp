// Removal of obsolete nodes from a new path.
//
// A greedy pass: from each kept node (the anchor) a chord is stretched one
// node further at a time for as long as every node in between lies within
// the tolerance of it; those nodes go, and the chord's far end becomes the
// next anchor. Every chord is tested afresh over all its inner nodes. The
// nodes are moved down in place, one move per run of removed nodes, and the
// record is cut to fit once, at the end.
#include <cstring>

#include "explode/explode.h"
#include "settings/settings.h"

namespace {

// A node lies on the chord when -Tolerance <= d <= Tolerance, the negated
// distance being rounded to float. A NaN distance or tolerance never
// counts as on the chord, so a corrupt tolerance cannot empty a path.
bool OnChord(double d)
{
    const float tolerance = ExplSettings.Tolerance;
    return d <= static_cast<double>(tolerance) && static_cast<float>(-d) <= tolerance;
}

// every node strictly between from and to lies on the chord from-to
bool ChordHolds(const NodePt *nodes, int from, int to)
{
    const float line[4] = {nodes[from].x, nodes[from].y, nodes[to].x, nodes[to].y};
    for (int j = from + 1; j < to; ++j) {
        if (!OnChord(_DistP2L(nodes[j].x, nodes[j].y, line)))
            return false;
    }
    return true;
}

int Count(const PathEntity *path) { return path->NodeCount; }

}  // namespace

PathEntity *ReduceNodes(PathEntity *path)
{
    NodePt *nodes = PathNodes(path);
    for (int i = 0; i < Count(path) - 2; ++i) {
        int end = i + 2;
        while (end < Count(path)) {
            if (!ChordHolds(nodes, i, end)) {
                --end;
                break;
            }
            ++end;
        }
        if (end == Count(path))
            end = Count(path) - 1;
        if (end >= i + 2) {
            const int removed = end - i - 1;
            std::memmove(&nodes[i + 1], &nodes[end], static_cast<std::size_t>(Count(path) - end) * sizeof(NodePt));
            path->NodeCount = static_cast<std::uint16_t>(Count(path) - removed);
            path->SegTotal = static_cast<float>(static_cast<double>(path->SegTotal) - removed);
        }
    }
    // A failed resize leaves the record valid at its old address, only
    // longer than it needs to be.
    auto *fitted = static_cast<PathEntity *>(DLResize(path, PathSize(Count(path))));
    return fitted ? fitted : path;
}
