// Fuzz target: the add-on driven through the stand-in host the way the host
// drives it, with every input the host could hand it.
//
// One input is read front to back; bytes past its end read as 0.
//
//   u8   flags      1: store the settings bytes as "ExplOpt" before the load
//                   2: DLResize leaves EntSize alone
//                   4: records left behind are freed at once (a later use
//                      of one is then a heap-use-after-free for ASan)
//                   8: host text 3053 is missing (_RscAdr gives null)
//                  16: the selection ends after the command's entry returns
//                  32: log every call and check the order of the draws
//                  64: the stored value is 19 bytes long, 128: of type 4
//   20 B settings   the stored "ExplOpt" bytes, whatever they hold
//   u8   n, n B     host text 3053 (n up to 255, any bytes)
//   u8   faults     up to 7, each: u8 kind, u32 call number (counted from
//                   the start of the input, any of them), u8 value
//                   kind 0 _ECalPt2 fails, 1 DLClone gives no record,
//                   2 DLResize gives no record, 3 _DistP2L gives value at
//                   that call, 4 _DistP2L gives value at every call;
//                   value: an index into SpecialValues. Several faults of
//                   a kind all apply.
//   u8   entities   up to 12, each: u8 kind, u8 length override (0 none,
//                   else SpecialValues), then the kind's fields: reals as
//                   4 raw bytes (NaN, infinities, huge values included)
//                   0 line x1 y1 x2 y2          5 bezier u8 pieces(1-4),
//                   1 arc cx cy r start sweep     u8 closed, 3k+1 points
//                   2 circle cx cy r            6 path u8 nodes(0-24),
//                   3 ellipse cx cy mx my         u8 closed, the nodes
//                     ratio start end           7 point x y
//                   4 full ellipse cx cy mx     8 text x y, u8 n, n bytes
//                     my ratio start            9 any record: u8 n, n bytes
//   u8   steps      up to 8, each a u8 action and its bytes:
//                   0 notify: u8 code (odd: 12)
//                   1 EXPL: u8 outcome (below 224: 0; 192 to 223 also let
//                     a long run through, see WithinBudget), u8 n, n B
//                     entity picks (indices into the live entities, no
//                     repeats)
//                   2 EXPLOPT: u8 close (odd: OK, even: Cancel), u8 acts
//                     (1: type the number, 2: type the length, 4: type
//                     the tolerance, 8/16: click 1030/1031, 32: toggle
//                     1034), then the typed values as 4 raw bytes each
//                   3 about box
//                   4 unload and load the module again
//                   5 a thread starts and ends
//
// After every step the target checks what the host must be able to rely
// on: no fault the stand-in noticed (stale or foreign addresses, written
// guard bytes or dead records, a point not written into its node, misuse
// of the session and the dialogs), every selected entity drawn exactly
// once in its final state, each source either unchanged in the drawing or
// erased and replaced by one valid path, no clone left behind, one _CmdEnd
// per command, and the settings record and stored value as loading, Cancel
// and OK leave them. And what EXPL computes: from the settings and the
// entity, which entities are converted, left alone or refused with "Too
// many nodes!" (that warning exactly for the refused ones); the number of
// nodes sampled; every node the host's point at its parameter (the
// repeated float sum of 1/count, an open path's last at 1); after
// reduction, every dropped node within the tolerance of its chord and
// every kept chord failing when stretched one node further. A broken check
// prints what broke and aborts, so libFuzzer keeps the input.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "explode/explode.h"
#include "frame/frame.h"
#include "settings/persist.h"
#include "settings/settings.h"
#include "standin/core/calllog.h"
#include "standin/core/dialog_services.h"
#include "standin/core/drawing.h"
#include "standin/native/harness.h"
#include "standin/core/registry.h"
#include "standin/core/reset.h"
#include "standin/core/session.h"
#include "tests/invariants.h"

namespace {

using standin::Vec2;

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Lengths and distances the host could give: NaN, infinities, zero of both
// signs, huge and tiny values, and values right at the add-on's limits
// (7493 and 7494 segments of 0.2, the default tolerance).
constexpr double SpecialValues[] = {
    0.0, NaN, Inf, -Inf, -0.0, 1e300, -1e300, 1e-300, 0.05, -0.05, 0.0500000007, 1.0, -1.0,
    1498.6, 1498.8, 1498.7, 4.3e8, 1e10, 0.5, 1.5, 0.1, 0.3, 0.2, 1e-45, 3.4e38, 65535.0,
};
constexpr std::size_t SpecialCount = sizeof SpecialValues / sizeof SpecialValues[0];

// The stand-in logs every argument as text, which costs; inputs that log
// get a smaller budget of host calls. An EXPL whose outcome byte asks for
// it may go beyond, up to the largest reduced paths (a straight run of
// 7494 nodes costs about 28 million distances), without the log.
constexpr long long MaxDistances = 150000;
constexpr long long MaxDistancesLogged = 20000;
constexpr long long MaxPoints = 20000;
constexpr long long MaxPointsLogged = 8000;
constexpr long long MaxDistancesLong = 60000000;
constexpr long long MaxPointsLong = 16000;
// Long runs are let through at a lower rate: the first of a process (so
// that an input replayed alone runs as it did), then only while the ones
// before have cost no more than this many distance calls per input run.
constexpr long long LongDistancesPerInput = 1000;
long long inputsRun = 0;
long long longDistances = 0;
// the largest count whose record fits the host's 60000 bytes
constexpr std::int64_t MaxCount = 7493;

// ---------------------------------------------------------------------------

class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t U16()
    {
        const std::uint16_t lo = U8();
        return static_cast<std::uint16_t>(lo | (U8() << 8));
    }
    std::uint32_t U32()
    {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= static_cast<std::uint32_t>(U8()) << (8 * k);
        return v;
    }
    float F32()
    {
        const std::uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    std::vector<std::uint8_t> Bytes(std::size_t n)
    {
        std::vector<std::uint8_t> out;
        for (std::size_t k = 0; k < n; ++k)
            out.push_back(U8());
        return out;
    }
    double Special() { return SpecialValues[U8() % SpecialCount]; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

[[noreturn]] void Fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Fail(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fprintf(stderr, "fuzz_explode: check failed: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    std::abort();
}

std::string KeyPath(const std::string &hostText)
{
    return hostText + "\\XP\\Orvane\\Kerfonet (Quimbel)\\";
}

std::vector<std::uint8_t> SettingsBytes()
{
    std::vector<std::uint8_t> b(sizeof(ExplOptData));
    std::memcpy(b.data(), &ExplSettings, b.size());
    return b;
}

// What the target knows of the host as the input set it up.
struct Host {
    bool logging = false;
    std::optional<std::string> hostText;  // as _RscAdr returns it, up to its NUL
    bool firstNotifyPending = true;
    bool storedReadable = false;  // a 20-byte REG_BINARY "ExplOpt" is stored
    std::vector<std::uint8_t> stored;
    bool resizeWritesEntSize = true;
    int cmdEnds = 0;
    std::map<int, double> lengths;  // what _EInfoLength gives instead of the true length
    // faults set for the whole input: a conversion may be undone by one
    // (a point, a clone or a resize refused), a distance be another value
    bool conversionFaults = false;
    bool distanceFaults = false;
    // what the host reports when asked for the length or a point of a
    // record whose geometry it cannot read
    std::set<std::string> expectedErrors;
};
Host host;

// the key path fits the add-on's buffer of this many bytes, NUL included
bool PathFits(std::size_t buffer)
{
    return host.hostText && KeyPath(*host.hostText).size() + 1 <= buffer;
}

// -- checks common to every step ---------------------------------------------

// An erased entity has a live path in its place, possibly through paths
// that a later EXPL converted in turn.
bool Replaced(int id)
{
    for (int c = id + 1; c <= standin::EntityCount(); ++c) {
        if (standin::SourceOf(c) != id)
            continue;
        const standin::State state = standin::StateOf(c);
        if (state == standin::State::Live || (state == standin::State::Erased && Replaced(c)))
            return true;
    }
    return false;
}

void CheckHost(const char *step)
{
    const std::set<std::string> &expectedErrors = host.expectedErrors;
    for (const standin::HostFault &f : standin::HostFaults())
        if (f.list != "drawing" || !expectedErrors.count(f.text))
            Fail("%s: %s fault: %s", step, f.list.c_str(), f.text.c_str());
    if (standin::CommandRunning())
        Fail("%s: a command is still running", step);
    if (standin::CmdEndCount() != host.cmdEnds)
        Fail("%s: _CmdEnd called %d times, %d commands run", step, standin::CmdEndCount(), host.cmdEnds);
    // no record left behind: every erased entity, a clone converted again
    // included, has a path in its place
    for (int id = 1; id <= standin::EntityCount(); ++id) {
        const standin::State state = standin::StateOf(id);
        if (state == standin::State::Erased && !Replaced(id))
            Fail("%s: #%d is erased with nothing in its place", step, id);
    }
}

// -- EXPL ----------------------------------------------------------------------

struct Before {
    int id;
    std::vector<std::uint8_t> bytes;
    int draws;
    int undraws;
    bool closed;
    std::size_t params;  // parameters asked for it before this command
    std::optional<std::int64_t> count;  // segments, as the settings give them
};

// What EXPL must make of an entity, from its kind, the settings and its
// length alone.
enum class Fate { LeftAlone, TooMany, Converted };

Fate FateOf(const Before &b)
{
    const standin::Kind kind = standin::KindOf(b.bytes.data(), b.bytes.size());
    if (!standin::IsEvaluable(kind))
        return Fate::LeftAlone;
    if (!b.count || *b.count < 0 || *b.count > MaxCount)
        return Fate::TooMany;
    // an open path needs two nodes, a closed one three
    if (*b.count == 0 || (b.closed && *b.count < 3))
        return Fate::LeftAlone;
    return Fate::Converted;
}

// The parameters of the nodes sampled with `count` segments: the repeated
// sum of 1/count, each sum rounded to a float; an open path's last one is 1.
std::vector<float> Parameters(std::int64_t count, bool closed)
{
    const std::size_t n = static_cast<std::size_t>(closed ? count : count + 1);
    std::vector<float> t(n);
    const double step = 1.0 / static_cast<double>(count);
    for (std::size_t i = 1; i < n; ++i)
        t[i] = static_cast<float>(static_cast<double>(t[i - 1]) + step);
    if (!closed)
        t[n - 1] = 1.0f;
    return t;
}

bool SameBits(const NodePt &a, const NodePt &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every node strictly between p[from] and p[to] lies within the tolerance
// of the chord between them: -Tolerance <= d <= Tolerance, with the negated
// distance rounded to a float; NaN is never within.
bool ChordHolds(const std::vector<NodePt> &p, std::size_t from, std::size_t to)
{
    const float tolerance = ExplSettings.Tolerance;
    const float line[4] = {p[from].x, p[from].y, p[to].x, p[to].y};
    for (std::size_t j = from + 1; j < to; ++j) {
        const double d = standin::DistanceToLine(p[j].x, p[j].y, line);
        if (!(d <= static_cast<double>(tolerance) && static_cast<float>(-d) <= tolerance))
            return false;
    }
    return true;
}

// The number of segments the settings give the entity, as the host's
// length service reports it: SegCount, or length / SegLength + 0.5 in
// double precision cut toward zero; nullopt where that quotient has no
// 32-bit integer value.
std::optional<std::int64_t> SegmentsOf(int id)
{
    if (!ExplSettings.ByLength)
        return ExplSettings.SegCount;
    double length = 0;
    if (const auto o = host.lengths.find(id); o != host.lengths.end())
        length = o->second;
    else if (const auto l = standin::LengthOfEntity(id))
        length = *l;
    const double q = length / static_cast<double>(ExplSettings.SegLength) + 0.5;
    if (!(q > -2147483649.0 && q < 2147483648.0))
        return std::nullopt;
    return static_cast<std::int64_t>(q);
}

// An upper bound on the host calls that converting these entities can
// take, so that the target stays fast: a straight run costs the reduction
// about nodes^2 / 2 distances. *isLong tells whether it is a long run.
bool WithinBudget(const std::vector<int> &ids, bool longRun, bool *isLong)
{
    *isLong = false;
    long long points = 0, distances = 0;
    for (int id : ids) {
        const std::optional<std::int64_t> count = SegmentsOf(id);
        if (!count || *count < 0 || *count > MaxCount)
            continue;
        points += *count + 1;
        if (ExplSettings.Reduce)
            distances += (*count + 1) * (*count + 1) / 2;
    }
    if (points <= (host.logging ? MaxPointsLogged : MaxPoints) &&
        distances <= (host.logging ? MaxDistancesLogged : MaxDistances))
        return true;
    if (!longRun || host.logging || points > MaxPointsLong || distances > MaxDistancesLong)
        return false;
    if (longDistances > LongDistancesPerInput * inputsRun)
        return false;
    *isLong = true;
    return true;
}

// the first argument of a logged call, "#12" in "DLResize(#12, 90)"
std::string FirstArg(const std::string &call)
{
    const auto open = call.find('(');
    const auto end = call.find_first_of(",)", open);
    return open == std::string::npos || end == std::string::npos ? std::string() : call.substr(open + 1, end - open - 1);
}

std::string CallName(const std::string &call) { return call.substr(0, call.find('(')); }

// The nodes are the host's points at the parameters the settings give:
// all of them without reduction; with it, node 0, the last, and between
// them the far end of each chord as the greedy pass stretches it, every
// node it drops within the tolerance and the chord failing one node
// further. Where a distance fault may have changed what the pass saw, the
// kept nodes need only be some of the sampled ones, in order.
void CheckNodes(int source, int path, const Before &before, const standin::PathView &v, bool reduce)
{
    const std::int64_t count = *before.count;
    const std::vector<float> t = Parameters(count, before.closed);
    const std::size_t n = t.size();
    std::vector<NodePt> p(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2 q = *standin::PointOf(source, static_cast<double>(t[i]));
        p[i] = NodePt{static_cast<float>(q.x), static_cast<float>(q.y)};
    }
    if (host.logging) {
        const std::vector<float> all = standin::ParamsAsked(source);
        const std::vector<float> asked(all.begin() + static_cast<std::ptrdiff_t>(before.params), all.end());
        if (asked.size() != n || std::memcmp(asked.data(), t.data(), n * sizeof(float)) != 0)
            Fail("#%d: %zu parameters asked for, %zu expected, or not the sums of 1/%lld", source, asked.size(), n,
                 static_cast<long long>(count));
    }
    std::vector<NodePt> nodes(v.nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i] = NodePt{static_cast<float>(v.nodes[i].x), static_cast<float>(v.nodes[i].y)};
    if (!reduce) {
        if (nodes.size() != n)
            Fail("#%d: %zu nodes of %lld segments, %zu expected", path, nodes.size(), static_cast<long long>(count), n);
        for (std::size_t i = 0; i < n; ++i)
            if (!SameBits(nodes[i], p[i]))
                Fail("#%d: node %zu (%g, %g) is not the point at t = %.9g (%g, %g)", path, i,
                     static_cast<double>(nodes[i].x), static_cast<double>(nodes[i].y), static_cast<double>(t[i]),
                     static_cast<double>(p[i].x), static_cast<double>(p[i].y));
        return;
    }
    if (nodes.size() > n || nodes.size() < 2 || !SameBits(nodes.front(), p.front()) ||
        !SameBits(nodes.back(), p.back()))
        Fail("#%d: %zu nodes kept of %zu sampled, or the first or last is not the sampled one", path, nodes.size(), n);
    // Each kept node is the sampled node at which the chord from the one
    // before stops: the first b whose chord holds and fails one node
    // further (the first match, since the pass stops at the first failure);
    // the last kept node is the last sampled one. With a distance fault only
    // the order is known, and the first match in order is taken.
    std::size_t at = 0;  // the sampled node that the last kept one is
    for (std::size_t k = 1; k < nodes.size(); ++k) {
        const bool last = k + 1 == nodes.size();
        std::size_t b = last ? n - 1 : at + 1;
        if (host.distanceFaults) {
            while (b < n - 1 && !SameBits(p[b], nodes[k]))
                ++b;
        } else {
            while (b < n && !(SameBits(p[b], nodes[k]) && ChordHolds(p, at, b) &&
                              (b + 1 == n || !ChordHolds(p, at, b + 1))))
                ++b;
        }
        if (b <= at || b == n || (!last && b == n - 1))
            Fail("#%d: kept node %zu (%g, %g) is no sampled node that a chord from node %zu stretches to", path, k,
                 static_cast<double>(nodes[k].x), static_cast<double>(nodes[k].y), at);
        at = b;
    }
}

void CheckPath(int source, int path, const Before &before, bool reduce)
{
    const standin::PathView v = standin::ReadPath(path);
    const std::size_t size = standin::RecordSize(path);
    const std::vector<std::uint8_t> rec = standin::RecordBytes(path);
    if (v.entType != PathType)
        Fail("#%d in place of #%d has type %u", path, source, v.entType);
    // a closed path may lose all but its two ends to reduction only
    if (v.nodeCount < (before.closed && !reduce ? 3 : 2))
        Fail("#%d in place of #%d has %u nodes", path, source, v.nodeCount);
    if (v.pathFlags != (before.closed ? PathClosed : 0))
        Fail("#%d: PathFlags 0x%02X for a source that is %s", path, v.pathFlags, before.closed ? "closed" : "open");
    const float segTotal = static_cast<float>(before.closed ? v.nodeCount : v.nodeCount - 1);
    if (!(v.segTotal == segTotal))
        Fail("#%d: SegTotal %g with %u nodes", path, static_cast<double>(v.segTotal), v.nodeCount);
    const std::size_t tight = static_cast<std::size_t>(PathSize(v.nodeCount));
    // as sampled: count * 8 + 50 bytes, count being the segments
    const std::size_t sampled = static_cast<std::size_t>(PathSize(v.nodeCount + (before.closed ? 1 : 0)));
    if (size < tight)
        Fail("#%d: %zu bytes hold no %u nodes", path, size, v.nodeCount);
    if (!reduce && size != sampled)
        Fail("#%d: %zu bytes without reduction, %zu expected", path, size, sampled);
    if (reduce && size != tight && ((size - 50) % 8 != 0 || size > 60000))
        Fail("#%d: %zu bytes after reduction", path, size);
    if (host.resizeWritesEntSize) {
        if (v.entSize != size)
            Fail("#%d: EntSize %u in a record of %zu bytes", path, v.entSize, size);
    } else if (v.entSize != static_cast<std::uint32_t>(PathSize(static_cast<std::int32_t>(*before.count + 1)))) {
        // written once, count * 8 + 50, and kept by the host
        Fail("#%d: EntSize %u for %lld segments", path, v.entSize, static_cast<long long>(*before.count));
    }
    // the header bytes the clone copied, and the ones a path clears
    for (std::size_t k = 5; k < 28; ++k)
        if (rec[k] != before.bytes[k])
            Fail("#%d: header byte %zu changed from 0x%02X to 0x%02X", path, k, before.bytes[k], rec[k]);
    if (rec[41] != before.bytes[41])
        Fail("#%d: header byte 41 changed", path);
    for (std::size_t k = 28; k < 34; ++k)
        if (rec[k] != 0)
            Fail("#%d: header byte %zu is 0x%02X, not 0", path, k, rec[k]);
    CheckNodes(source, path, before, v, reduce);
}

void RunExpl(Reader &in)
{
    const std::uint8_t outcomeByte = in.U8();
    const int outcome = outcomeByte < 224 ? 0 : outcomeByte;
    const bool longRun = outcomeByte >= 192 && outcome == 0;
    const std::vector<int> live = standin::LiveEntities();
    std::vector<int> picked;
    std::set<int> seen;
    const int n = in.U8() % 13;
    for (int k = 0; k < n; ++k) {
        const std::uint8_t pick = in.U8();
        if (live.empty())
            break;
        const int id = live[pick % live.size()];
        if (seen.insert(id).second)
            picked.push_back(id);
    }
    bool isLong = false;
    if (outcome == 0 && !WithinBudget(picked, longRun, &isLong))
        return;
    const int distancesBefore = standin::DistCalls();

    const bool reduce = ExplSettings.Reduce != 0;
    const int entitiesBefore = standin::EntityCount();
    const int undoBefore = standin::MarkUndoCount();
    const std::size_t warningsBefore = standin::Warnings().size();
    const std::size_t logBefore = standin::CallLog().size();
    std::vector<Before> before;
    for (int id : picked) {
        const std::vector<std::uint8_t> bytes = standin::RecordBytes(id);
        before.push_back(Before{id, bytes, standin::DrawCount(id), standin::UndrawCount(id),
                                standin::IsClosed(bytes.data(), bytes.size()), standin::ParamsAsked(id).size(),
                                SegmentsOf(id)});
        if (const char *fault = standin::GeometryFault(bytes.data(), bytes.size())) {
            host.expectedErrors.insert("_EInfoLength: #" + std::to_string(id) + ": " + fault);
            host.expectedErrors.insert("_ECalPt2: #" + std::to_string(id) + ": " + fault);
        }
    }
    std::vector<Entity> selection;
    for (int id : picked)
        selection.push_back(standin::Address(id));
    standin::ScriptSelection(outcome, selection);
    if (!standin::RunCommand("EXPL"))
        Fail("EXPL is not offered");
    ++host.cmdEnds;
    CheckHost("EXPL");
    if (isLong)
        longDistances += std::max(1, standin::DistCalls() - distancesBefore);

    if (standin::MarkUndoCount() != undoBefore + (outcome == 0 ? 1 : 0))
        Fail("EXPL with outcome %d: %d undo marks", outcome, standin::MarkUndoCount() - undoBefore);
    for (std::size_t k = warningsBefore; k < standin::Warnings().size(); ++k)
        if (standin::Warnings()[k] != "Too many nodes!")
            Fail("EXPL warned \"%s\"", standin::Warnings()[k].c_str());
    // "Too many nodes!" once for each entity whose count is beyond the limit
    std::size_t tooMany = 0;
    for (const Before &b : before)
        tooMany += outcome == 0 && FateOf(b) == Fate::TooMany ? 1 : 0;
    if (standin::Warnings().size() - warningsBefore != tooMany)
        Fail("EXPL warned %zu times for %zu entities beyond the limit", standin::Warnings().size() - warningsBefore,
             tooMany);

    // per entity named first in a call of this command: its draws, and
    // whether its last call was a draw
    struct Calls {
        int draws = 0;
        bool drawnLast = false;
    };
    std::map<std::string, Calls> calls;
    if (host.logging) {
        const std::vector<std::string> &log = standin::CallLog();
        for (std::size_t k = logBefore; k < log.size(); ++k) {
            Calls &c = calls[FirstArg(log[k])];
            c.drawnLast = CallName(log[k]) == "_EDraw";
            c.draws += c.drawnLast ? 1 : 0;
        }
    }
    for (const Before &b : before) {
        const int s = b.id;
        // the entity as it was, and what stands in its place now
        const invariants::Before was{s, b.draws, b.undraws, b.bytes, entitiesBefore + 1};
        const int final = invariants::FinalOf(was);
        const int live = final != s ? final : 0;
        if (outcome != 0) {
            bool copied = false;
            for (int id = entitiesBefore + 1; id <= standin::EntityCount(); ++id)
                copied = copied || standin::SourceOf(id) == s;
            if (copied || standin::DrawCount(s) != b.draws || standin::RecordBytes(s) != b.bytes)
                Fail("EXPL with outcome %d touched #%d", outcome, s);
            continue;
        }
        for (const std::string &fault : invariants::FateFaults(was))
            Fail("%s", fault.c_str());
        // a conversion that a fault of the host, or a geometry it cannot
        // evaluate, undid leaves the entity as it was too
        const Fate fate = FateOf(b);
        const bool mayFail = host.conversionFaults || standin::GeometryFault(b.bytes.data(), b.bytes.size());
        if (live ? fate != Fate::Converted : fate == Fate::Converted && !mayFail)
            Fail("#%d of %lld segments (%s) was %s", s, static_cast<long long>(b.count.value_or(-1)),
                 b.closed ? "closed" : "open", live ? "converted" : "not converted");
        if (live)
            CheckPath(s, live, b, reduce);
        if (host.logging) {
            // the final entity's draw is its last call: nothing changes it
            // after it is drawn
            const Calls c = calls["#" + std::to_string(final)];
            if (c.draws != 1 || !c.drawnLast)
                Fail("#%d: %d draws in the log, the last call on it %s a draw", final, c.draws,
                     c.drawnLast ? "is" : "is not");
        }
    }
}

// -- EXPLOPT, notifications, reloading ----------------------------------------------

void RunOptions(Reader &in)
{
    // the texts typed in the order of their control IDs, then the radio
    // button, the check box and the button that closes the dialog
    const int closeWith = in.U8() % 2 ? 1 : 2;
    const std::uint8_t acts = in.U8();
    char text[48];
    std::map<int, std::string> typed;
    if (acts & 1) {
        std::snprintf(text, sizeof text, "%d", static_cast<std::int32_t>(in.U32()));
        typed[1033] = text;
    }
    if (acts & 2) {
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(in.F32()));
        typed[1032] = text;
    }
    if (acts & 4) {
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(in.F32()));
        typed[1035] = text;
    }
    standin::DialogAnswerSteps steps;
    for (const auto &[id, t] : typed)
        steps.push_back(standin::DialogStep::Type(id, t));
    if (acts & 8)
        steps.push_back(standin::DialogStep::Click(1030));
    else if (acts & 16)
        steps.push_back(standin::DialogStep::Click(1031));
    if (acts & 32)
        steps.push_back(standin::DialogStep::Click(1034));
    steps.push_back(standin::DialogStep::Press(closeWith));
    standin::QueueDialogSteps(steps);

    const std::vector<std::uint8_t> settingsBefore = SettingsBytes();
    const std::size_t shownBefore = standin::DialogsShown().size();
    if (!standin::RunCommand("EXPLOPT"))
        Fail("EXPLOPT is not offered");
    ++host.cmdEnds;
    CheckHost("EXPLOPT");
    if (standin::DialogsShown().size() != shownBefore + 1)
        Fail("EXPLOPT showed %zu dialogs", standin::DialogsShown().size() - shownBefore);
    if (standin::DialogsDefined() != standin::DialogsReleased())
        Fail("EXPLOPT left a dialog unreleased");
    const int closed = standin::DialogsShown().back().closedWith;
    if (closed != 1) {
        if (SettingsBytes() != settingsBefore)
            Fail("EXPLOPT closed with %d changed the settings", closed);
        return;
    }
    if (PathFits(256)) {
        const auto stored = standin::GetValue(RootCurrentUser, KeyPath(*host.hostText), "ExplOpt");
        if (!stored || stored->type != RegBinary || stored->data != SettingsBytes())
            Fail("EXPLOPT with OK did not store the 20 bytes of the settings");
        host.storedReadable = true;
        host.stored = stored->data;
    }
}

void RunNotify(Reader &in)
{
    const std::uint8_t b = in.U8();
    const std::uint32_t code = b % 2 ? 12 : b;
    const std::vector<std::uint8_t> settingsBefore = SettingsBytes();
    standin::Notify(code);
    CheckHost("notify");
    if (code == 12 && host.firstNotifyPending) {
        host.firstNotifyPending = false;
        const bool read = host.storedReadable && PathFits(255);
        if (SettingsBytes() != (read ? host.stored : settingsBefore))
            Fail("the first notification 12 left the settings %s", read ? "unread" : "changed");
    } else if (SettingsBytes() != settingsBefore) {
        Fail("notification %u changed the settings", code);
    }
}

void Reload()
{
    standin::UnloadAddon();
    standin::LoadAddon();
    host.firstNotifyPending = true;
    CheckHost("reload");
}

// A thread starts and ends: the module neither registers nor withdraws.
void Thread()
{
    const std::size_t registered = standin::RegisterCalls().size();
    const std::size_t withdrawn = standin::UnregisterCalls().size();
    if (standin::CallDllMain(DLL_THREAD_ATTACH) != TRUE || standin::CallDllMain(DLL_THREAD_DETACH) != TRUE)
        Fail("DllMain refused a thread");
    if (standin::RegisterCalls().size() != registered || standin::UnregisterCalls().size() != withdrawn)
        Fail("a thread's start or end registered or withdrew the table");
    CheckHost("thread");
}

// -- the drawing -----------------------------------------------------------------------

// The stand-in integrates an ellipse's length numerically, and a span of
// very many turns takes it exponentially long; a few turns are as good a
// test of the add-on.
float EllipseEnd(float start, float end)
{
    const double span = static_cast<double>(end) - start;
    if (std::isfinite(span) && std::abs(span) > 64)
        return static_cast<float>(start + std::fmod(span, 64.0));
    return end;
}

std::vector<Vec2> Points(Reader &in, int n)
{
    std::vector<Vec2> p;
    for (int k = 0; k < n; ++k) {
        const float x = in.F32();
        const float y = in.F32();
        p.push_back({x, y});
    }
    return p;
}

void AddEntity(Reader &in)
{
    const int kind = in.U8() % 10;
    const std::uint8_t lengthChoice = in.U8();
    int id = 0;
    switch (kind) {
    case 0: {
        const float x1 = in.F32(), y1 = in.F32(), x2 = in.F32(), y2 = in.F32();
        id = standin::AddLine(x1, y1, x2, y2);
        break;
    }
    case 1: {
        const float cx = in.F32(), cy = in.F32(), r = in.F32(), start = in.F32(), sweep = in.F32();
        id = standin::AddArc(cx, cy, r, start, sweep);
        break;
    }
    case 2: {
        const float cx = in.F32(), cy = in.F32(), r = in.F32();
        id = standin::AddCircle(cx, cy, r);
        break;
    }
    case 3: {
        const float cx = in.F32(), cy = in.F32(), mx = in.F32(), my = in.F32(), ratio = in.F32();
        const float start = in.F32(), end = in.F32();
        id = standin::AddEllipse(cx, cy, mx, my, ratio, start, EllipseEnd(start, end));
        break;
    }
    case 4: {
        const float cx = in.F32(), cy = in.F32(), mx = in.F32(), my = in.F32(), ratio = in.F32();
        const float start = in.F32();
        id = standin::AddFullEllipse(cx, cy, mx, my, ratio, start);
        break;
    }
    case 5: {
        const int pieces = 1 + in.U8() % 4;
        const bool closed = in.U8() & 1;
        std::vector<Vec2> c = Points(in, 3 * pieces + 1);
        if (closed)
            c.back() = c.front();
        id = standin::AddBezier(c, closed);
        break;
    }
    case 6: {
        const int n = in.U8() % 25;
        const bool closed = in.U8() & 1;
        id = standin::AddPath(Points(in, n), closed);
        break;
    }
    case 7: {
        const float x = in.F32(), y = in.F32();
        id = standin::AddPoint(x, y);
        break;
    }
    case 8: {
        const float x = in.F32(), y = in.F32();
        const std::vector<std::uint8_t> t = in.Bytes(in.U8() % 32);
        id = standin::AddText(x, y, std::string(t.begin(), t.end()));
        break;
    }
    default: id = standin::AddRecord(in.Bytes(in.U8() % 96)); break;
    }
    if (lengthChoice != 0) {
        host.lengths[id] = SpecialValues[lengthChoice % SpecialCount];
        standin::SetLength(id, host.lengths[id]);
    }
}

void SetFault(Reader &in)
{
    const int kind = in.U8() % 5;
    const int call = static_cast<int>(in.U32() & 0x7FFFFFFF);
    const double value = in.Special();
    (kind < 3 ? host.conversionFaults : host.distanceFaults) = true;
    switch (kind) {
    case 0: standin::FailCalPtAt(call); break;
    case 1: standin::FailCloneAt(call); break;
    case 2: standin::FailResizeAt(call); break;
    case 3: standin::SetDistanceAt(call, value); break;
    default: standin::SetDistanceAlways(value); break;
    }
}

void RunInput(Reader &in)
{
    host = Host{};
    const std::uint8_t flags = in.U8();
    host.logging = (flags & 32) != 0;
    standin::ResetHost();
    standin::SetLogging(host.logging);

    const std::vector<std::uint8_t> settings = in.Bytes(sizeof(ExplOptData));
    const std::vector<std::uint8_t> text = in.Bytes(in.U8());
    if (flags & 8) {
        standin::SetHostText(KeyPathHostText, std::nullopt);
    } else {
        // _RscAdr hands out the text up to its first NUL
        std::string t(text.begin(), text.end());
        t = t.substr(0, t.find('\0'));
        host.hostText = t;
        standin::SetHostText(KeyPathHostText, t);
    }
    if ((flags & 1) && host.hostText) {
        std::vector<std::uint8_t> value = settings;
        if (flags & 64)
            value.pop_back();
        const std::uint32_t type = (flags & 128) ? 4 : RegBinary;
        standin::PutValue(RootCurrentUser, KeyPath(*host.hostText), "ExplOpt", type, value);
        host.storedReadable = !(flags & (64 | 128));
        host.stored = value;
    }
    if (flags & 2) {
        standin::SetResizeWritesEntSize(false);
        host.resizeWritesEntSize = false;
    }
    if (flags & 4)
        standin::SetKeepDeadRecords(false);
    if (flags & 16)
        standin::SetSelectionEnds(standin::SelectionEnds::AfterEntryReturns);

    const int faults = in.U8() % 8;
    for (int k = 0; k < faults; ++k)
        SetFault(in);
    const int entities = in.U8() % 13;
    for (int k = 0; k < entities; ++k)
        AddEntity(in);

    standin::LoadAddon();
    CheckHost("load");
    const int steps = in.U8() % 9;
    for (int k = 0; k < steps; ++k) {
        switch (in.U8() % 6) {
        case 0: RunNotify(in); break;
        case 1: RunExpl(in); break;
        case 2: RunOptions(in); break;
        case 3:
            standin::RunAbout();
            CheckHost("about");
            break;
        case 4: Reload(); break;
        default: Thread(); break;
        }
    }
    standin::UnloadAddon();
    CheckHost("unload");
    if (standin::RegisteredTable() != nullptr)
        Fail("the table is still registered after the unload");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ++inputsRun;
    Reader in(data, size);
    RunInput(in);
    return 0;
}
