// The host's entity services over the stand-in's drawing (see drawing.h):
// _EClassH, _EClass, _EInfoLength, _ECalPt2, _DistP2L, DLClone, DLResize,
// DLDelete, DLUnErase, _EUndraw, _EDraw, _WarnBox and MarkUndo, each logged;
// and the faults and options that steer them.
#include <cmath>
#include <cstring>
#include <set>

#include "explode/path.h"
#include "host/host.h"
#include "standin/core/calllog.h"
#include "standin/core/drawing.h"
#include "standin/core/drawing_state.h"

namespace standin {

using namespace detail;

// -- faults and options ---------------------------------------------------------

namespace {

void AddCall(std::set<int> &calls, int call)
{
    if (call == 0)
        calls.clear();
    else
        calls.insert(call);
}

}  // namespace

double DistanceToLine(float x, float y, const float line[4])
{
    // signed: positive to the left of the direction from the first node to
    // the second; the plain distance from the node when the two coincide
    const double dx = static_cast<double>(line[2]) - line[0];
    const double dy = static_cast<double>(line[3]) - line[1];
    const double px = static_cast<double>(x) - line[0];
    const double py = static_cast<double>(y) - line[1];
    // The squares of differences of floats cannot overflow a double, so
    // hypot's care for that is not needed; and where hypot is a slow
    // library routine (Windows C runtimes), reduction's millions of calls
    // would spend most of their time in it.
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len == 0)
        return std::sqrt(px * px + py * py);
    return (dx * py - dy * px) / len;
}

void FailCalPtAt(int call) { AddCall(d.faults.calPtAt, call); }
void SetLength(int id, double length)
{
    if (ValidId(id))
        Info(id).length = length;
}
void FailCloneAt(int call) { AddCall(d.faults.cloneAt, call); }
void FailResizeAt(int call) { AddCall(d.faults.resizeAt, call); }
void SetDistanceAt(int call, double value)
{
    if (call == 0)
        d.faults.distAt.clear();
    else
        d.faults.distAt[call] = value;
}
void SetDistanceAlways(double value) { d.faults.distAlways = value; }
void SetResizeWritesEntSize(bool on) { d.resizeWritesEntSize = on; }
void SetKeepDeadRecords(bool on) { d.keepDead = on; }

}  // namespace standin

// -- the services -----------------------------------------------------------------

using namespace standin;
using namespace standin::detail;

namespace {

// class bits beside the two the add-on tests, so that it must mask them
int TypeBits(const Block *b) { return b->size > OffEntType ? b->Data()[OffEntType] << 8 : 0; }

// Logs a service given one record, and finds that record's entity: null,
// with the reason in Errors(), when the address is no record of the drawing.
EntityInfo *Called(const std::string &name, const void *record)
{
    LogCall(name, [&] { return NameAt(record); });
    return Find(name.c_str(), record);
}

}  // namespace

extern "C" int XPCALL _EClassH(Entity entity)
{
    const EntityInfo *e = Called(NameEClassH, entity);
    if (!e)
        return 0;
    const Block *b = e->block;
    return 0x01 | TypeBits(b) | (IsEvaluable(KindOf(b->Data(), b->size)) ? ClassEvaluable : 0);
}

extern "C" int XPCALL _EClass(Entity entity)
{
    const EntityInfo *e = Called(NameEClass, entity);
    if (!e)
        return 0;
    const Block *b = e->block;
    return 0x02 | TypeBits(b) | (IsClosed(b->Data(), b->size) ? ClassClosed : 0);
}

extern "C" double XPCALL _EInfoLength(Entity entity)
{
    const EntityInfo *e = Called(NameEInfoLength, entity);
    if (!e)
        return 0;
    if (e->length)
        return *e->length;
    const Block *b = e->block;
    if (const char *fault = GeometryFault(b->Data(), b->size)) {
        Error(Format("_EInfoLength: #%d: %s", b->id, fault));
        return 0;
    }
    return LengthOf(b->Data());
}

extern "C" int XPCALL _ECalPt2(Entity entity, float t, NodePt *point)
{
    const int call = ++d.calPtCalls;
    const bool logged = LogCall(NameECalPt2, [&] { return NameAt(entity) + ", " + Num(t); });
    EntityInfo *e = Find("_ECalPt2", entity);
    if (!e)
        return 0;
    if (logged)
        e->params.push_back(t);
    if (d.faults.calPtAt.count(call))
        return 0;
    const Block *b = e->block;
    if (const char *fault = GeometryFault(b->Data(), b->size)) {
        Error(Format("_ECalPt2: #%d: %s", b->id, fault));
        return 0;
    }
    if (!point) {
        Error(Format("_ECalPt2: #%d: no place for the point", b->id));
        return 0;
    }
    // The point goes straight into the path record being made of the
    // entity: its latest clone, at the offset of the next node.
    EntityInfo *path = e->clones.empty() ? nullptr : &Info(e->clones.back());
    const Block *pb = path ? path->block : nullptr;
    const auto *at = reinterpret_cast<const std::uint8_t *>(point);
    if (!pb || pb->dead || at < pb->Data() + HeaderSize || at + sizeof(NodePt) > pb->Data() + pb->size) {
        Error(Format("_ECalPt2: #%d: the point goes to %s, not into the record of its path", b->id,
                     NameAt(point).c_str()));
        return 0;
    }
    const std::size_t offset = static_cast<std::size_t>(at - pb->Data());
    const int node = path->pointsInto++;
    if (offset != HeaderSize + sizeof(NodePt) * static_cast<std::size_t>(node) ||
        node >= ReadU16(pb->Data(), OffCount))
        Error(Format("_ECalPt2: #%d: point %d goes to offset %lu of #%d, not to node %d of its %u", b->id, node + 1,
                     static_cast<unsigned long>(offset), pb->id, node, ReadU16(pb->Data(), OffCount)));
    if (std::isnan(t)) {
        Error(Format("_ECalPt2: #%d: the parameter is not a number", b->id));
        return 0;
    }
    // a parameter a little outside [0, 1] is taken as the end it is near
    const Vec2 p = PointAt(b->Data(), t);
    const float xy[2] = {static_cast<float>(p.x), static_cast<float>(p.y)};
    std::memcpy(point, xy, sizeof xy);  // NodePt is packed: no alignment assumed
    ++d.calPtPoints;
    d.calPtLog.push_back(Vec2{xy[0], xy[1]});
    return 1;
}

extern "C" double XPCALL _DistP2L(float x, float y, const float *line)
{
    const int call = ++d.distCalls;
    float l[4] = {};
    if (line)
        std::memcpy(l, line, sizeof l);
    LogCall(NameDistP2L, [&] {
        return Num(x) + ", " + Num(y) + ", " + Num(l[0]) + ", " + Num(l[1]) + ", " + Num(l[2]) + ", " + Num(l[3]);
    });
    if (!line) {
        Error("_DistP2L: no line");
        return 0;
    }
    if (const auto at = d.faults.distAt.find(call); at != d.faults.distAt.end())
        return at->second;
    if (d.faults.distAlways)
        return *d.faults.distAlways;
    return DistanceToLine(x, y, l);
}

extern "C" Entity XPCALL DLClone(Entity entity)
{
    const int call = ++d.cloneCalls;
    EntityInfo *e = Called(NameDLClone, entity);
    if (!e)
        return nullptr;
    const int sourceId = e->block->id;
    if (e->state != State::Live) {
        Error(Format("DLClone: #%d is %s", sourceId, StateName(e->state)));
        return nullptr;
    }
    if (d.faults.cloneAt.count(call))
        return nullptr;
    const Block *from = e->block;
    Block *b = NewBlock(0, from->size);
    std::memcpy(b->Data(), from->Data(), from->size);
    const int id = NewEntity(b, State::Live);  // may move the entity table
    EntityInfo &source = Info(sourceId);
    EntityInfo &copy = Info(id);
    copy.source = sourceId;
    source.clones.push_back(id);
    copy.pos = d.order.insert(source.pos, id);
    copy.inOrder = true;
    source.state = State::Erased;
    return b->Data();
}

extern "C" Entity XPCALL DLResize(Entity record, int size)
{
    const int call = ++d.resizeCalls;
    LogCall(NameDLResize, [&] { return NameAt(record) + ", " + std::to_string(size); });
    EntityInfo *e = Find("DLResize", record);
    if (!e)
        return nullptr;
    Block *from = e->block;
    if (size < static_cast<int>(HeaderSize) || size > MaxRecordSize) {
        Error(Format("DLResize: #%d: no record of %d bytes", from->id, size));
        return nullptr;
    }
    if (d.faults.resizeAt.count(call))
        return nullptr;
    Block *b = NewBlock(from->id, static_cast<std::size_t>(size));
    std::memcpy(b->Data(), from->Data(), std::min(from->size, b->size));
    if (d.resizeWritesEntSize)
        WriteU32(b->Data(), OffEntSize, static_cast<std::uint32_t>(size));
    e->block = b;
    ++e->resizes;
    Bury(from, "moved by DLResize");
    return b->Data();
}

extern "C" int XPCALL DLDelete(Entity record)
{
    EntityInfo *e = Called(NameDLDelete, record);
    if (!e)
        return 0;
    Block *b = e->block;
    if (e->source == 0)
        Error(Format("DLDelete: #%d was not made by DLClone", b->id));
    e->state = State::Deleted;
    if (e->inOrder) {
        d.order.erase(e->pos);
        e->inOrder = false;
    }
    e->block = nullptr;
    Bury(b, "deleted");
    return 1;
}

extern "C" int XPCALL DLUnErase(Entity entity)
{
    EntityInfo *e = Called(NameDLUnErase, entity);
    if (!e)
        return 0;
    if (e->state != State::Erased) {
        Error(Format("DLUnErase: #%d is %s", e->block->id, StateName(e->state)));
        return 0;
    }
    e->state = State::Live;
    return 1;
}

extern "C" int XPCALL _EUndraw(Entity entity)
{
    EntityInfo *e = Called(NameEUndraw, entity);
    if (!e)
        return 0;
    ++e->undraws;
    return 1;
}

extern "C" int XPCALL _EDraw(Entity entity)
{
    EntityInfo *e = Called(NameEDraw, entity);
    if (!e)
        return 0;
    ++e->draws;
    return 1;
}

extern "C" int XPCALL _WarnBox(const char *text)
{
    LogCall(NameWarnBox, [&] { return text ? std::string(1, '"').append(text).append(1, '"') : std::string("null"); });
    if (!text) {
        Error("_WarnBox: no text");
        return 0;
    }
    d.warnings.emplace_back(text);
    return 1;
}

extern "C" int XPCALL MarkUndo(void)
{
    LogCall(NameMarkUndo, [] { return std::string(); });
    ++d.markUndo;
    return 1;
}
