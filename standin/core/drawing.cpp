// The stand-in host's drawing list (see drawing.h): making entities, the
// records and their guards, what happened to them; the services over it,
// with the faults they inject, are in entity_services.cpp.
#include "standin/core/drawing.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "explode/path.h"
#include "standin/core/calllog.h"
#include "standin/core/drawing_state.h"

// The shared header bytes are where the path entity has them.
static_assert(standin::OffEntSize == offsetof(PathEntity, EntSize));
static_assert(standin::OffEntType == offsetof(PathEntity, EntType));
static_assert(standin::OffTag == offsetof(PathEntity, Header));
static_assert(standin::OffHost28 == offsetof(PathEntity, Host28));
static_assert(standin::OffCount == offsetof(PathEntity, NodeCount));
static_assert(standin::OffFlags == offsetof(PathEntity, PathFlags));
static_assert(standin::OffPen == offsetof(PathEntity, Host41));
// Point lists and reals are written from HeaderSize on, so the shared header must end exactly
// where the path entity's fixed part ends.
static_assert(standin::HeaderSize == sizeof(PathEntity));
static_assert(static_cast<int>(standin::Kind::Path) == PathType);

namespace standin {
namespace detail {

// The one drawing that the functions below read and change. ResetDrawing empties it in place.
Drawing d;

std::string Format(const char *fmt, ...)
{
    // vsnprintf cuts a longer text to 255 characters and still ends it with a zero, so a long
    // message loses its tail but never overruns buf.
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// a real as the log shows it: nine digits, enough to give back the float
std::string Num(double v) { return Format("%.9g", v); }

// "#N" for a record of the drawing (alive or not), else its address
std::string NameAt(const void *address)
{
    // The map is keyed by the first byte of a record, so an address inside a record is not found.
    // A dead record that is kept still gives its number here, unlike in IdAt.
    const auto it = d.byAddress.find(address);
    if (it != d.byAddress.end())
        return "#" + std::to_string(it->second->id);
    return Format("%p", address);
}

void Error(std::string text) { d.errors.push_back(std::move(text)); }

// The entity whose live or erased record is at `address`; null, with the
// reason in Errors(), for any other address.
EntityInfo *Find(const char *service, const void *address)
{
    const auto it = d.byAddress.find(address);
    if (it == d.byAddress.end()) {
        Error(Format("%s: %p is no record of the drawing", service, address));
        return nullptr;
    }
    const Block *b = it->second;
    // The record is known but was left behind. Its number and fate go into the message, which
    // works only while Bury keeps dead blocks in byAddress.
    if (b->dead) {
        Error(Format("%s: stale address of #%d, whose record there was %s", service, b->id, b->fate));
        return nullptr;
    }
    return &Info(b->id);
}

// Makes a block and enters it in byAddress under its record's address, which is what Find, NameAt
// and IdAt look up. The drawing owns the block; the returned pointer is only borrowed.
Block *NewBlock(int id, std::size_t size)
{
    auto b = std::make_unique<Block>();
    // A guard on each side: a 20-byte record takes 16 + 20 + 16 = 52 bytes.
    b->mem = new std::uint8_t[size + 2 * GuardSize];
    b->size = size;
    b->id = id;
    std::memset(b->mem, GuardByte, GuardSize);
    std::memset(b->Data(), FreshByte, size);
    std::memset(b->Data() + size, GuardByte, GuardSize);
    // Taken before the move, which leaves b null.
    Block *raw = b.get();
    d.blocks.push_back(std::move(b));
    d.byAddress[raw->Data()] = raw;
    return raw;
}

// The record is left behind: poisoned and kept, so that its address stays
// taken and a later use of it shows; or freed when dead records are not kept.
void Bury(Block *b, const char *fate)
{
    std::memset(b->Data(), DeadByte, b->size);
    b->dead = true;
    // Only the pointer is kept, and Find and GuardFaults print it later, so the text must outlive
    // the block, as a string literal does.
    b->fate = fate;
    if (!d.keepDead) {
        // The map entry has to go first, while mem is still set, because the key comes from
        // Data(). The block itself stays in d.blocks with a null mem, which GuardFaults skips.
        d.byAddress.erase(b->Data());
        delete[] b->mem;
        b->mem = nullptr;
    }
}

// Gives the block the next entity number and ties the two together. It does not enter the entity
// in the drawing order; AddBytes does that itself.
int NewEntity(Block *b, State state)
{
    d.entities.emplace_back();
    // Counted after the new entry is added, so the first entity is 1 and 0 stays free to mean
    // "none".
    const int id = static_cast<int>(d.entities.size());
    b->id = id;
    EntityInfo &e = Info(id);
    e.block = b;
    e.state = state;
    return id;
}

int AddBytes(const std::vector<std::uint8_t> &bytes)
{
    // The number is not known yet, so 0 stands in until NewEntity sets it. The block's size is
    // that of the bytes given, whatever their EntSize field says.
    Block *b = NewBlock(0, bytes.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!bytes.empty())
        std::memcpy(b->Data(), bytes.data(), bytes.size());
    const int id = NewEntity(b, State::Live);
    EntityInfo &e = Info(id);
    // Appended, so a new entity is drawn last. The iterator is kept as the entity's own place in
    // the order.
    e.pos = d.order.insert(d.order.end(), id);
    e.inOrder = true;
    return id;
}

// A record of the kind with `floats` reals of geometry, its header filled
// in; the attributes belong to the entity number it is about to get.
std::vector<std::uint8_t> Record(Kind kind, std::size_t floats, const std::optional<Attributes> &attrs)
{
    // The number NewEntity will hand out, provided no other entity is made between building this
    // record and passing it to AddBytes.
    const std::uint32_t next = static_cast<std::uint32_t>(d.entities.size() + 1);
    Attributes a;
    if (attrs) {
        a = *attrs;
    } else {
        a.tag = next;
        a.layer = static_cast<std::uint16_t>(100 + next);
        // Cut to a byte: entity 40 gets 280 - 256 = 24. The pen below wraps likewise, from entity
        // 56 on.
        a.colour = static_cast<std::uint8_t>(next * 7);
        a.pen = static_cast<std::uint8_t>(next + 200);
    }
    // Bytes that no line below sets keep the filler. The size counts 4 bytes per real, and callers
    // that append more must rewrite EntSize, as AddText does.
    std::vector<std::uint8_t> rec(HeaderSize + 4 * floats, HeaderFiller);
    WriteU32(rec.data(), OffEntSize, static_cast<std::uint32_t>(rec.size()));
    rec[OffEntType] = static_cast<std::uint8_t>(kind);
    WriteU32(rec.data(), OffTag, a.tag);
    WriteU16(rec.data(), OffLayer, a.layer);
    rec[OffColour] = a.colour;
    // Made from the tag and the byte's position, cut to a byte, so two entities given the same tag
    // also share these bytes.
    for (std::size_t k = OffStyle; k < OffHost28; ++k)
        rec[k] = static_cast<std::uint8_t>(0x40 + k + 3 * a.tag);
    rec[OffPen] = a.pen;
    return rec;
}

std::vector<std::uint8_t> WithPoints(Kind kind, const std::vector<Vec2> &points, bool closed,
                                     const std::optional<Attributes> &attrs)
{
    std::vector<std::uint8_t> rec = Record(kind, 2 * points.size(), attrs);
    // The count field has 16 bits, so a list of up to 65535 points is counted in full.
    WriteU16(rec.data(), OffCount, static_cast<std::uint16_t>(points.size()));
    rec[OffFlags] = closed ? FlagClosed : 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Each point takes 8 bytes, x then y: point 2 has its x 16 bytes and its y 20 bytes past
        // the header.
        WriteF32(rec.data(), HeaderSize + 8 * i, static_cast<float>(points[i].x));
        WriteF32(rec.data(), HeaderSize + 8 * i + 4, static_cast<float>(points[i].y));
    }
    return rec;
}

// The reals follow the header in the order listed, so the order in each Add function's braces is
// the record's layout.
std::vector<std::uint8_t> WithFloats(Kind kind, std::initializer_list<float> values,
                                     const std::optional<Attributes> &attrs)
{
    std::vector<std::uint8_t> rec = Record(kind, values.size(), attrs);
    std::size_t off = HeaderSize;
    for (float v : values) {
        WriteF32(rec.data(), off, v);
        off += 4;
    }
    return rec;
}

}  // namespace detail

using namespace detail;

const char *StateName(State state)
{
    switch (state) {
    case State::Live: return "live";
    case State::Erased: return "erased";
    case State::Deleted: return "deleted";
    }
    return "?";
}

// Numbering starts again at 1. Faults and options return to their defaults too, so a caller sets
// them after the reset, not before.
void ResetDrawing()
{
    d.FreeAll();
    d.entities.clear();
    d.order.clear();
    d.warnings.clear();
    d.errors.clear();
    d.calPtLog.clear();
    d.markUndo = d.calPtCalls = d.calPtPoints = d.distCalls = d.cloneCalls = d.resizeCalls = 0;
    d.faults = Faults{};
    d.resizeWritesEntSize = true;
    d.keepDead = true;
}

// -- making entities ------------------------------------------------------------

int AddLine(float x1, float y1, float x2, float y2, std::optional<Attributes> attrs)
{
    return AddBytes(WithFloats(Kind::Line, {x1, y1, x2, y2}, attrs));
}

int AddArc(float cx, float cy, float r, float startDeg, float sweepDeg, std::optional<Attributes> attrs)
{
    return AddBytes(WithFloats(Kind::Arc, {cx, cy, r, startDeg, sweepDeg}, attrs));
}

int AddCircle(float cx, float cy, float r, std::optional<Attributes> attrs)
{
    return AddBytes(WithFloats(Kind::Circle, {cx, cy, r}, attrs));
}

int AddEllipse(float cx, float cy, float mx, float my, float ratio, float start, float end,
               std::optional<Attributes> attrs)
{
    return AddBytes(WithFloats(Kind::Ellipse, {cx, cy, mx, my, ratio, start, end}, attrs));
}

int AddFullEllipse(float cx, float cy, float mx, float my, float ratio, float start, std::optional<Attributes> attrs)
{
    // Added in double and rounded once, so that a start of 0 gives the float nearest to 2 pi.
    const float end = static_cast<float>(static_cast<double>(start) + 2 * Pi);
    return AddEllipse(cx, cy, mx, my, ratio, start, end, attrs);
}

// Stores the points as given; the 3k + 1 count and the closing point are the caller's to keep.
int AddBezier(const std::vector<Vec2> &controls, bool closed, std::optional<Attributes> attrs)
{
    return AddBytes(WithPoints(Kind::Bezier, controls, closed, attrs));
}

int AddPath(const std::vector<Vec2> &nodes, bool closed, std::optional<float> segTotal,
            std::optional<Attributes> attrs)
{
    std::vector<std::uint8_t> rec = WithPoints(Kind::Path, nodes, closed, attrs);
    // a path's host bytes are clear, as the add-on leaves them
    std::memset(rec.data() + OffHost28, 0, 6);
    // A double, so that an empty open path gives max(-1, 0) = 0 where an unsigned count would
    // wrap. Four nodes give 3 when open and 4 when closed.
    const double n = static_cast<double>(nodes.size());
    WriteF32(rec.data(), offsetof(PathEntity, SegTotal),
             segTotal ? *segTotal : static_cast<float>(closed ? n : std::max(n - 1, 0.0)));
    return AddBytes(rec);
}

int AddPoint(float x, float y, std::optional<Attributes> attrs)
{
    return AddBytes(WithFloats(Kind::Point, {x, y}, attrs));
}

int AddText(float x, float y, const std::string &text, std::optional<Attributes> attrs)
{
    std::vector<std::uint8_t> rec = WithFloats(Kind::Text, {x, y}, attrs);
    rec.insert(rec.end(), text.begin(), text.end());
    rec.push_back(0);
    // Record wrote the size before the text was added. "ab" adds 3 bytes with its closing zero,
    // and EntSize must include them.
    WriteU32(rec.data(), OffEntSize, static_cast<std::uint32_t>(rec.size()));
    return AddBytes(rec);
}

int AddRecord(const std::vector<std::uint8_t> &bytes) { return AddBytes(bytes); }

// -- the drawing ----------------------------------------------------------------

int EntityCount() { return static_cast<int>(d.entities.size()); }

std::vector<int> LiveEntities()
{
    std::vector<int> out;
    // The order can also hold entities that are not live, hence the test of each state.
    for (int id : d.order)
        if (Info(id).state == State::Live)
            out.push_back(id);
    return out;
}

// A number that was never given out counts as Deleted.
State StateOf(int id) { return ValidId(id) ? Info(id).state : State::Deleted; }

Entity Address(int id)
{
    if (!ValidId(id) || !Info(id).block)
        return nullptr;
    return Info(id).block->Data();
}

// Unlike Find, it records no error for an unknown or dead address, so it can be used just to ask.
int IdAt(const void *address)
{
    const auto it = d.byAddress.find(address);
    return it == d.byAddress.end() || it->second->dead ? 0 : it->second->id;
}

int SourceOf(int id) { return ValidId(id) ? Info(id).source : 0; }

int InPlaceOf(int id)
{
    if (!ValidId(id))
        return 0;
    if (Info(id).state == State::Live)
        return id;
    // Looks at direct clones only, in the order they are listed: if #1 is erased, its clone #2
    // deleted and its clone #3 live, the result is 3.
    for (int clone : Info(id).clones)
        if (Info(clone).state == State::Live)
            return clone;
    return 0;
}

Kind KindOfEntity(int id)
{
    if (!ValidId(id) || !Info(id).block)
        return Kind::Unknown;
    return KindOf(Info(id).block->Data(), Info(id).block->size);
}

std::vector<std::uint8_t> RecordBytes(int id)
{
    if (!ValidId(id) || !Info(id).block)
        return {};
    const Block *b = Info(id).block;
    return {b->Data(), b->Data() + b->size};
}

std::size_t RecordSize(int id) { return ValidId(id) && Info(id).block ? Info(id).block->size : 0; }

PathView ReadPath(int id)
{
    PathView v;
    const std::vector<std::uint8_t> rec = RecordBytes(id);
    // A record too short for a header gives a view of zeros with no nodes. The type is not
    // checked, only reported in entType.
    if (rec.size() < HeaderSize)
        return v;
    v.entSize = ReadU32(rec.data(), OffEntSize);
    v.entType = rec[OffEntType];
    v.segTotal = ReadF32(rec.data(), offsetof(PathEntity, SegTotal));
    v.nodeCount = ReadU16(rec.data(), OffCount);
    v.pathFlags = rec[OffFlags];
    // A node is read only if all 8 of its bytes lie in the block. With a count of 5 and room for
    // 3, nodes holds 3 while nodeCount still says 5.
    for (std::size_t i = 0; i < v.nodeCount && HeaderSize + 8 * (i + 1) <= rec.size(); ++i)
        v.nodes.push_back({ReadF32(rec.data(), HeaderSize + 8 * i), ReadF32(rec.data(), HeaderSize + 8 * i + 4)});
    return v;
}

std::optional<Vec2> PointOf(int id, double t)
{
    if (!ValidId(id) || !Info(id).block)
        return std::nullopt;
    const Block *b = Info(id).block;
    // Must come before PointAt, which is given no size and so cannot tell where the record ends.
    // LengthOfEntity keeps the same order for LengthOf.
    if (GeometryFault(b->Data(), b->size))
        return std::nullopt;
    return PointAt(b->Data(), t);
}

std::optional<double> LengthOfEntity(int id)
{
    if (!ValidId(id) || !Info(id).block)
        return std::nullopt;
    const Block *b = Info(id).block;
    if (GeometryFault(b->Data(), b->size))
        return std::nullopt;
    return LengthOf(b->Data());
}

// -- what happened --------------------------------------------------------------

int DrawCount(int id) { return ValidId(id) ? Info(id).draws : 0; }
int UndrawCount(int id) { return ValidId(id) ? Info(id).undraws : 0; }
int ResizeCount(int id) { return ValidId(id) ? Info(id).resizes : 0; }
std::vector<float> ParamsAsked(int id) { return ValidId(id) ? Info(id).params : std::vector<float>{}; }
const std::vector<std::string> &Warnings() { return d.warnings; }
int MarkUndoCount() { return d.markUndo; }
int CalPtCalls() { return d.calPtCalls; }
int CalPtPoints() { return d.calPtPoints; }

std::vector<Vec2> TakeCalPtLog()
{
    std::vector<Vec2> out;
    // The swap hands the points over without copying them and leaves the drawing's list empty for
    // the next entity.
    out.swap(d.calPtLog);
    return out;
}
int DistCalls() { return d.distCalls; }
int CloneCalls() { return d.cloneCalls; }
int ResizeCalls() { return d.resizeCalls; }
const std::vector<std::string> &Errors() { return d.errors; }

// Scans every block whose memory is still held, live or dead. One block can give up to three
// lines, one for each check that fails.
std::vector<std::string> GuardFaults()
{
    std::vector<std::string> out;
    const auto all = [](const std::uint8_t *p, std::size_t n, std::uint8_t v) {
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != v)
                return false;
        return true;
    };
    for (const auto &b : d.blocks) {
        if (!b->mem)
            continue;
        if (!all(b->mem, GuardSize, GuardByte))
            out.push_back(Format("#%d: the guard before its %lu-byte record was written", b->id, static_cast<unsigned long>(b->size)));
        if (!all(b->Data() + b->size, GuardSize, GuardByte))
            out.push_back(Format("#%d: the guard after its %lu-byte record was written", b->id, static_cast<unsigned long>(b->size)));
        // Bury filled the whole record with DeadByte, so any other value there was written
        // afterwards.
        if (b->dead && !all(b->Data(), b->size, DeadByte))
            out.push_back(Format("#%d: its record was written after it was %s", b->id, b->fate));
    }
    return out;
}

bool GuardsIntact() { return GuardFaults().empty(); }

}  // namespace standin
