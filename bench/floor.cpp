// The benchmark's floor (floor.h): its plan, worked out from the drawing
// before the measured time, and the null add-on's command table that runs
// it.
#include "floor.h"

#include <cstring>
#include <utility>

#include "explode/explode.h"
#include "frame/frame.h"
#include "standin/core/drawing.h"
#include "standin/core/session.h"

namespace bench {

Plan plan;

std::size_t cursor = 0;  // the next entity of the scan

std::int32_t CountByLength(double length, float segLength)
{
    const double q = length / static_cast<double>(segLength) + 0.5;
    if (!(q > -2147483649.0 && q < 2147483648.0))
        return -1;
    return static_cast<std::int32_t>(q);
}

const std::vector<float> &ParamsFor(Plan &p, std::int32_t count)
{
    auto it = p.params.find(count);
    if (it != p.params.end())
        return it->second;
    std::vector<float> t(static_cast<std::size_t>(count) + 1);
    const double step = 1.0 / static_cast<double>(count);
    float v = 0.0f;
    for (auto &x : t) {
        x = v;
        v = static_cast<float>(static_cast<double>(v) + step);
    }
    // an open path's last node is taken at the curve's end itself; a
    // closed one stops a node short of it
    t.back() = 1.0f;
    return p.params[count] = std::move(t);
}

bool OnChord(double d, float tolerance)
{
    return d <= static_cast<double>(tolerance) && static_cast<float>(-d) <= tolerance;
}

// The greedy pass over the sampled nodes, asking the host for each
// distance, recording every chord test in the sampled numbering: the nodes
// after the anchor are always the sampled ones in order, none yet removed.
int PlanReduction(Plan &p, std::vector<NodePt> nodes, float tolerance)
{
    std::vector<int> original(nodes.size());
    for (std::size_t k = 0; k < original.size(); ++k)
        original[k] = static_cast<int>(k);
    int n = static_cast<int>(nodes.size());
    for (int i = 0; i < n - 2; ++i) {
        int end = i + 2;
        while (end < n) {
            const float line[4] = {nodes[i].x, nodes[i].y, nodes[end].x, nodes[end].y};
            int last = end - 1;
            bool holds = true;
            for (int j = i + 1; j < end; ++j) {
                ++p.distances;
                if (!OnChord(_DistP2L(nodes[j].x, nodes[j].y, line), tolerance)) {
                    last = j;
                    holds = false;
                    break;
                }
            }
            const int a = original[i];
            p.chords.push_back(Chord{static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(a + end - i),
                                     static_cast<std::uint16_t>(a + last - i)});
            if (!holds) {
                --end;
                break;
            }
            ++end;
        }
        if (end == n)
            end = n - 1;
        if (end >= i + 2) {
            nodes.erase(nodes.begin() + i + 1, nodes.begin() + end);
            original.erase(original.begin() + i + 1, original.begin() + end);
            n = static_cast<int>(nodes.size());
        }
    }
    return n;
}

// The entity's nodes at these parameters, sampled as EXPL samples them:
// the host takes a point only at its node in the path record being made of
// the entity, so they go into a record of their own, outside any measured run.
std::vector<NodePt> Sample(Entity entity, const float *params, int nodes)
{
    auto *path = static_cast<PathEntity *>(DLResize(DLClone(entity), PathSize(nodes)));
    path->EntType = PathType;
    path->EntSize = static_cast<std::uint32_t>(PathSize(nodes));
    path->NodeCount = static_cast<std::uint16_t>(nodes);
    NodePt *at = PathNodes(path);
    for (int i = 0; i < nodes; ++i)
        _ECalPt2(entity, params[i], &at[i]);
    return std::vector<NodePt>(at, at + nodes);
}

EntityPlan PlanEntity(Plan &p, Entity entity, const Settings &s)
{
    EntityPlan e;
    if (!(_EClassH(entity) & ClassEvaluable))
        return e;
    e.asksLength = s.byLength;
    const std::int32_t count = s.byLength ? CountByLength(_EInfoLength(entity), s.segLength) : s.segCount;
    if (count < 0 || count > MaxSegments) {
        e.outcome = Outcome::TooMany;
        return e;
    }
    e.closed = (_EClass(entity) & ClassClosed) != 0;
    // below three segments whether the source is closed decides: a closed
    // path needs three nodes
    e.asksClosedEarly = count == 1 || count == 2;
    if (count == 0 || (e.asksClosedEarly && e.closed)) {
        e.outcome = Outcome::TooFew;
        return e;
    }
    e.outcome = Outcome::Converted;
    e.count = count;
    e.nodes = e.closed ? count : count + 1;
    e.params = ParamsFor(p, count).data();
    const std::vector<NodePt> nodes = Sample(entity, e.params, e.nodes);
    e.keptNodes = e.nodes;
    e.firstChord = p.chords.size();
    if (s.reduce)
        e.keptNodes = PlanReduction(p, nodes, s.tolerance);
    e.chordCount = p.chords.size() - e.firstChord;
    ++p.converted;
    return e;
}

Plan MakePlan(const Scenario &sc)
{
    FreshHost();
    sc.make();
    Plan p;
    p.reduce = sc.settings.reduce;
    for (int id : standin::LiveEntities())
        p.entities.push_back(PlanEntity(p, standin::Address(id), sc.settings));
    return p;
}

// What the floor does with each distance the host returns: drops it, the
// least any caller can do (a single fstp on i386), or takes it into an SSE
// register and keeps it, as any caller that looks at the result must.
double takenDistances = 0;

template <bool TakeResults>
int XPCALL FloorEntity(int, Entity entity)
{
    const EntityPlan &e = plan.entities[cursor++];
    _EClassH(entity);
    if (e.outcome == Outcome::NotEvaluable) {
        _EDraw(entity);
        return 0;
    }
    if (e.asksLength)
        _EInfoLength(entity);
    if (e.outcome == Outcome::TooMany) {
        _WarnBox(TooManyNodes);
        _EDraw(entity);
        return 0;
    }
    if (e.asksClosedEarly)
        _EClass(entity);
    if (e.outcome == Outcome::TooFew) {
        _EDraw(entity);
        return 0;
    }
    _EUndraw(entity);
    auto *path = static_cast<PathEntity *>(DLResize(DLClone(entity), PathSize(e.count + 1)));
    // the header the host needs to take the record for a path
    path->EntType = PathType;
    path->EntSize = static_cast<std::uint32_t>(PathSize(e.count + 1));
    path->Host28 = 0;
    path->Host29 = 0;
    path->Host30 = 0;
    path->SegTotal = static_cast<float>(e.count);
    _EClass(entity);
    _EClass(entity);
    path->NodeCount = static_cast<std::uint16_t>(e.nodes);
    path->PathFlags = e.closed ? PathClosed : 0;
    NodePt *nodes = PathNodes(path);
    for (int i = 0; i < e.nodes; ++i)
        _ECalPt2(entity, e.params[i], &nodes[i]);
    if (plan.reduce) {
        const Chord *c = plan.chords.data() + e.firstChord;
        for (std::size_t k = 0; k < e.chordCount; ++k, ++c) {
            const float line[4] = {nodes[c->anchor].x, nodes[c->anchor].y, nodes[c->end].x, nodes[c->end].y};
            if constexpr (TakeResults) {
                double sum = 0;
                for (int j = c->anchor + 1; j <= c->last; ++j)
                    sum += _DistP2L(nodes[j].x, nodes[j].y, line);
                takenDistances += sum;
            } else {
                for (int j = c->anchor + 1; j <= c->last; ++j)
                    _DistP2L(nodes[j].x, nodes[j].y, line);
            }
        }
        path->NodeCount = static_cast<std::uint16_t>(e.keptNodes);
        path->SegTotal = static_cast<float>(e.closed ? e.keptNodes : e.keptNodes - 1);
        path = static_cast<PathEntity *>(DLResize(path, PathSize(e.keptNodes)));
    }
    _EDraw(path);
    return 0;
}

struct ReqDataBlk floorRequest;
bool floorTakesResults = false;  // which of the two floors runs

int XPCALL FloorSelDone(int outcome, int, int)
{
    if (outcome == 0) {
        MarkUndo();
        DLScan(0, floorTakesResults ? FloorEntity<true> : FloorEntity<false>, standin::ScanSelectionMode, 0, 0);
    }
    return _CmdEnd();
}

int XPCALL FloorCmd(void) { return _ReqData(&floorRequest); }
void XPCALL FloorNothing(void) {}

// The add-on's names, so that the host finds EXPL in the same list.
const char floorNames[] = "EXPL\0EXPLOPT\0";
const XPEntry floorEntries[4] = {FloorNothing, reinterpret_cast<XPEntry>(FloorCmd), FloorNothing, nullptr};
struct XPCmdTable floorTable = {
    /* 0  Reserved0    */ 0,
    /* 4  CmdNames     */ floorNames,
    /* 8  CmdFns       */ floorEntries,
    /* 12 Reserved12   */ 0,
    /* 16 NotifyFn     */ nullptr,
    /* 20 Reserved20   */ 0,
    /* 24 HostConst24  */ 0xF000,
    /* 28 ModuleHandle */ nullptr,
    /* 32 MinVersion32 */ 603,
    /* 36 Reserved36   */ 0,
    /* 40 HostVersion  */ 0,
    /* 44 MinVersion44 */ 603,
    /* 48 HostWindow   */ 0,
    /* 52 Reserved52   */ {},
};

void StartFloor(bool takeResults)
{
    floorTakesResults = takeResults;
    std::memcpy(&floorRequest, &ReqDataBlk, sizeof floorRequest);
    floorRequest.SelDoneFn = FloorSelDone;
    _XPRegCmd(&floorTable);
    cursor = 0;
}

}  // namespace bench
