// Benchmarks of EXPL against the stand-in host: what the add-on itself costs
// on top of the host services it calls.
//
// The floor is a null add-on of ours: a command table whose EXPL runs the
// same selection request, undo mark, scan and command end, and whose
// per-entity routine makes exactly the host calls that EXPL makes for the
// same drawing (class, length, clone, resize, every point, every distance,
// draw), with the same arguments, but none of the add-on's logic: the
// counts, the parameters and the chords to test are worked out beforehand,
// outside the measured time. Before any figure is taken the call logs of
// EXPL and of the floor are compared entry by entry. The time of EXPL
// divided by the time of the floor is the ratio reported; what lies above
// 1 is the add-on's own cost.
//
// Run: explode_bench [--quick] [--reps N] [--only SECTION]   the figures
//      explode_bench --callgrind             one run of each, for callgrind
//                                            (bench/callgrind.sh)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sched.h>
#include <unistd.h>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define HAVE_CALLGRIND 1
#endif

#include "explode/explode.h"
#include "frame/frame.h"
#include "settings/settings.h"
#include "standin/core/calllog.h"
#include "standin/core/drawing.h"
#include "standin/core/registry.h"
#include "standin/core/reset.h"
#include "standin/core/session.h"
#include "standin/native/harness.h"

#include "bench.h"
#include "floor.h"

// alloc_count.cpp
unsigned long long AllocationCount();
bool AllocationsCounted();

namespace bench {

// The CPU time of this thread: time the thread spends descheduled on a
// busy machine is not counted.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    static time_point now()
    {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec));
    }
};
using standin::Vec2;

constexpr double Pi = 3.14159265358979323846;

// -- options ----------------------------------------------------------------

struct Options {
    bool quick = false;
    bool callgrind = false;
    int reps = 0;  // 0: each section's own default
    std::string only;  // one section by name, or all
};
Options options;

int Reps(int full, int quick)
{
    if (options.callgrind)
        return 1;
    if (options.reps > 0)
        return options.reps;
    return options.quick ? quick : full;
}

// -- callgrind ----------------------------------------------------------------

// Collection is switched on only around the measured call, and each run is
// dumped under its own name, so every dump holds one run and nothing else.
void CollectStart()
{
#ifdef HAVE_CALLGRIND
    if (options.callgrind)
        CALLGRIND_TOGGLE_COLLECT;
#endif
}
void CollectStop(const std::string &name)
{
#ifdef HAVE_CALLGRIND
    if (options.callgrind) {
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(name.c_str());
    }
#else
    (void)name;
#endif
}

// -- settings and drawings ----------------------------------------------------

Settings ByLength(bool reduce) { return Settings{10, true, reduce, 0.2f, 0.05f}; }
Settings ByNumber(std::int32_t count, bool reduce) { return Settings{count, false, reduce, 0.2f, 0.05f}; }

std::string Describe(const Settings &s)
{
    char buf[64];
    if (s.byLength)
        std::snprintf(buf, sizeof buf, "by length %g", static_cast<double>(s.segLength));
    else
        std::snprintf(buf, sizeof buf, "by number %d", s.segCount);
    return std::string(buf) + (s.reduce ? ", reduce" : ", no reduce");
}

// A small fixed generator, so that every run builds the same drawing.
struct Rng {
    std::uint32_t state;
    std::uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * (Next() >> 8) / 16777216.0; }
};

// Entities of every kind the host has, in turn: line, arc, circle, elliptic
// arc, full ellipse, open and closed bezier, open and closed path, point and
// text. Sizes are a few drawing units, so the default settings give some
// tens of nodes each; the paths have straight stretches and corners.
void AddMixed(int count)
{
    Rng rng{12345};
    for (int k = 0; k < count; ++k) {
        const float x = static_cast<float>((k % 200) * 25);
        const float y = static_cast<float>((k / 200) * 25);
        const double a = rng.Uniform(0, 2 * Pi);
        switch (k % 11) {
        case 0: {
            const double len = rng.Uniform(1, 8);
            standin::AddLine(x, y, static_cast<float>(x + len * std::cos(a)), static_cast<float>(y + len * std::sin(a)));
            break;
        }
        case 1:
            standin::AddArc(x, y, static_cast<float>(rng.Uniform(0.5, 4)), static_cast<float>(rng.Uniform(0, 360)),
                            static_cast<float>(rng.Uniform(30, 300) * (k % 2 ? -1 : 1)));
            break;
        case 2: standin::AddCircle(x, y, static_cast<float>(rng.Uniform(0.3, 3))); break;
        case 3: {
            const double m = rng.Uniform(1, 4), start = rng.Uniform(0, 3);
            standin::AddEllipse(x, y, static_cast<float>(m * std::cos(a)), static_cast<float>(m * std::sin(a)),
                                static_cast<float>(rng.Uniform(0.2, 0.9)), static_cast<float>(start),
                                static_cast<float>(start + rng.Uniform(1, 4)));
            break;
        }
        case 4: {
            const double m = rng.Uniform(1, 3);
            standin::AddFullEllipse(x, y, static_cast<float>(m * std::cos(a)), static_cast<float>(m * std::sin(a)),
                                    static_cast<float>(rng.Uniform(0.3, 0.9)));
            break;
        }
        case 5:
        case 6: {
            const bool closed = k % 11 == 6;
            std::vector<Vec2> c;
            for (int i = 0; i < 7; ++i)
                c.push_back({x + rng.Uniform(0, 6), y + rng.Uniform(0, 6)});
            if (closed)
                c.back() = c.front();
            standin::AddBezier(c, closed);
            break;
        }
        case 7: {
            // a zigzag with a straight run in the middle
            std::vector<Vec2> n = {{x, y}, {x + 2.0, y + 1.5}, {x + 4.0, y}, {x + 6.0, y}, {x + 8.0, y}, {x + 9.0, y + 3.0}};
            standin::AddPath(n, false);
            break;
        }
        case 8: {
            std::vector<Vec2> n;
            const int sides = 5 + static_cast<int>(rng.Next() % 4);
            const double r = rng.Uniform(1, 3);
            for (int i = 0; i < sides; ++i)
                n.push_back({x + r * std::cos(a + 2 * Pi * i / sides), y + r * std::sin(a + 2 * Pi * i / sides)});
            standin::AddPath(n, true);
            break;
        }
        case 9: standin::AddPoint(x, y); break;
        default: standin::AddText(x, y, "label"); break;
        }
    }
}

// Straight lines of `segments` segments of 0.2 each: every node lies on
// the chord, so reduction tests (N - 1)(N - 2) / 2 distances per line.
void AddStraight(int count, int segments)
{
    const double len = 0.2 * segments;
    for (int k = 0; k < count; ++k) {
        const float x = static_cast<float>((k % 100) * 10), y = static_cast<float>((k / 100) * 10);
        standin::AddLine(x, y, static_cast<float>(x + len * 0.8), static_cast<float>(y + len * 0.6));
    }
}

// Circles that `segments` segments leave curved: the middle node of any
// two segments lies 0.2 from their chord, four times the tolerance, so
// reduction keeps every node after one distance each. The circles nearly
// share their centre: far from the origin the nodes' 32-bit reals would be
// too coarse for that margin.
void AddCurved(int count, int segments)
{
    const double r = 0.2 / (1 - std::cos(2 * Pi / segments));
    for (int k = 0; k < count; ++k)
        standin::AddCircle(static_cast<float>(k), 0, static_cast<float>(r));
}

// -- the stand-in host ----------------------------------------------------------

// Everything back to a fresh host, logging off, and records left behind by
// the add-on freed at once (the dead-record checks are the tests' business;
// here they would only hold memory).
void FreshHost(bool logging)
{
    standin::ResetHost();
    standin::SetLogging(logging);
    standin::SetKeepDeadRecords(false);
}

void Apply(const Settings &s)
{
    ExplSettings = ExplOptData{s.segCount, s.byLength ? 1 : 0, s.reduce ? 1 : 0, s.segLength, s.tolerance};
}

void SelectAll()
{
    std::vector<Entity> all;
    for (int id : standin::LiveEntities())
        all.push_back(standin::Address(id));
    standin::ScriptSelection(0, all);
}

// Prints every fault the host noticed; true when there was one.
bool PrintFaults(const char *who)
{
    const std::vector<standin::HostFault> faults = standin::HostFaults();
    for (const auto &f : faults)
        std::printf("  host fault (%s): %s\n", who, standin::FaultText(f).c_str());
    return !faults.empty();
}

// -- runs -------------------------------------------------------------------------

struct Run {
    double seconds = 0;
    long long points = 0;     // _ECalPt2 calls
    long long distances = 0;  // _DistP2L calls
    long long resizes = 0;    // DLResize calls
    long long allocations = 0;
    bool faults = false;
};

Run Finish(Clock::time_point t0, Clock::time_point t1, unsigned long long a0, unsigned long long a1, const char *who)
{
    Run r;
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    r.allocations = static_cast<long long>(a1 - a0);
    r.points = standin::CalPtCalls();
    r.distances = standin::DistCalls();
    r.resizes = standin::ResizeCalls();
    r.faults = PrintFaults(who);
    if (standin::CmdEndCount() != 1) {
        std::printf("  host fault (%s): _CmdEnd called %d times\n", who, standin::CmdEndCount());
        r.faults = true;
    }
    return r;
}

// Runs the registered table's EXPL over the selection, timed and with its
// allocations counted; the logged runs only check the calls.
Run TimeExpl(const std::string &collectLabel, const char *what, bool logging)
{
    const unsigned long long a0 = AllocationCount();
    const Clock::time_point t0 = Clock::now();
    if (!logging)
        CollectStart();
    standin::RunCommand("EXPL");
    if (!logging)
        CollectStop(collectLabel);
    const Clock::time_point t1 = Clock::now();
    return Finish(t0, t1, a0, AllocationCount(), what);
}

Run RunAddon(const Scenario &sc, bool logging = false)
{
    FreshHost(logging);
    standin::LoadAddon();
    Apply(sc.settings);
    sc.make();
    SelectAll();
    return TimeExpl("addon " + sc.name, "EXPL", logging);
}

Run RunFloor(const Scenario &sc, bool takeResults, bool logging = false)
{
    FreshHost(logging);
    StartFloor(takeResults);
    sc.make();
    SelectAll();
    return TimeExpl((takeResults ? "takefloor " : "floor ") + sc.name, "floor", logging);
}

// The call logs of EXPL and a floor, the scan's routine address and the
// table's registration set aside, must be the same, entry by entry.
bool SameLog(const Scenario &sc, std::vector<std::string> addon, std::vector<std::string> floor, const char *who)
{
    const auto normalise = [](std::vector<std::string> &log) {
        log.erase(std::remove_if(log.begin(), log.end(),
                                 [](const std::string &c) { return c.rfind("_XPRegCmd(", 0) == 0; }),
                  log.end());
        for (auto &c : log)
            if (c.rfind("DLScan(", 0) == 0)
                c = "DLScan(scan)";
    };
    normalise(addon);
    normalise(floor);
    if (addon == floor)
        return true;
    std::size_t k = 0;
    while (k < addon.size() && k < floor.size() && addon[k] == floor[k])
        ++k;
    std::printf("  %s: the logs part at call %zu: EXPL %s, %s %s\n", sc.name.c_str(), k,
                k < addon.size() ? addon[k].c_str() : "(end)", who, k < floor.size() ? floor[k].c_str() : "(end)");
    return false;
}

bool SameCalls(const Scenario &sc, long long *calls)
{
    plan = MakePlan(sc);
    RunAddon(sc, true);
    std::vector<std::string> addon = standin::CallLog();
    for (const bool take : {false, true}) {
        RunFloor(sc, take, true);
        if (!SameLog(sc, addon, standin::CallLog(), take ? "taking floor" : "floor"))
            return false;
    }
    *calls = static_cast<long long>(addon.size());
    return true;
}

struct Measured {
    Run addon, floor, taking;  // fastest of each: EXPL, the floor dropping distances, the one taking them
    double addonMedian = 0, floorMedian = 0, takingMedian = 0;
    long long addonAllocs = 0, floorAllocs = 0;
    bool faults = false;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Takes turns with EXPL and the two floors so that all see the same state
// of the machine, each going first in turn, and keeps the fastest of each,
// the least disturbed. Without reduction the two floors are the same code
// but for the unused branch: their difference is the noise of the figures.
Measured Measure(const Scenario &sc, int reps)
{
    plan = MakePlan(sc);
    Measured m;
    std::vector<double> times[3];
    Run *best[3] = {&m.addon, &m.floor, &m.taking};
    for (int r = 0; r < reps; ++r) {
        for (int k = 0; k < 3; ++k) {
            const int which = (r + k) % 3;
            const Run got = which == 0 ? RunAddon(sc) : RunFloor(sc, which == 2);
            m.faults = m.faults || got.faults;
            if (r == 0 || got.seconds < best[which]->seconds)
                *best[which] = got;
            (which == 0 ? m.addonAllocs : m.floorAllocs) = got.allocations;
            times[which].push_back(got.seconds);
        }
    }
    m.addonMedian = Median(times[0]);
    m.floorMedian = Median(times[1]);
    m.takingMedian = Median(times[2]);
    for (const Run *f : {&m.floor, &m.taking})
        if (m.addon.points != f->points || m.addon.distances != f->distances || m.addon.resizes != f->resizes) {
            std::printf("  %s: EXPL and a floor made different calls\n", sc.name.c_str());
            m.faults = true;
        }
    return m;
}

const char *Verdict(double ratio) { return ratio <= 1.10 ? "met" : "NOT met"; }

// -- the machine ----------------------------------------------------------------

std::string CpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

// -- sections ---------------------------------------------------------------------

int failures = 0;

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::printf("  FAILED: %s\n", what);
        ++failures;
    }
}

int MixedCount() { return options.callgrind ? 2000 : options.quick ? 3000 : 20000; }

std::vector<Scenario> ConversionScenarios()
{
    const int n = MixedCount();
    const auto mixed = [n] { AddMixed(n); };
    return {
        {"mixed, by length, no reduce", ByLength(false), mixed},
        {"mixed, by length, reduce", ByLength(true), mixed},
        {"mixed, by number 40, no reduce", ByNumber(40, false), mixed},
        {"mixed, by number 40, reduce", ByNumber(40, true), mixed},
    };
}

void FloorCheck()
{
    std::printf("\n== floor check: the floor's call log equals EXPL's, entry by entry\n");
    const auto small = [] { AddMixed(330); };
    const std::vector<Scenario> checks = {
        {"mixed, by length, no reduce", ByLength(false), small},
        {"mixed, by length, reduce", ByLength(true), small},
        {"mixed, by number 40, reduce", ByNumber(40, true), small},
        {"mixed, by number 1, reduce", ByNumber(1, true), small},
        {"mixed, by number 2, reduce", ByNumber(2, true), small},
        {"mixed, by number 7494 (too many)", ByNumber(7494, true), small},
        {"straight 300 segments, reduce", ByNumber(300, true), [] { AddStraight(2, 300); }},
        {"curved 300 segments, reduce", ByNumber(300, true), [] { AddCurved(2, 300); }},
    };
    for (const auto &sc : checks) {
        long long calls = 0;
        const bool same = SameCalls(sc, &calls);
        std::printf("  %-36s %9lld calls  %s\n", sc.name.c_str(), calls, same ? "identical" : "DIFFERENT");
        Check(same, "the floor makes the calls EXPL makes");
    }
}

void Conversion()
{
    std::printf("\n== conversion: %d entities, 11 kinds in turn (2 of them not convertible)\n", MixedCount());
    std::printf("  floors: \"drop\" drops each distance, \"take\" takes each into a register; "
                "ratio = EXPL / floor, fastest (median of the ratios of medians)\n");
    std::printf("  %-32s %9s %9s %9s %9s %9s %15s %15s %10s\n", "settings", "points", "dists", "EXPL ms", "drop ms",
                "take ms", "ratio drop", "ratio take", "Mpoints/s");
    for (const auto &sc : ConversionScenarios()) {
        const Measured m = Measure(sc, Reps(15, 5));
        const double ratio = m.addon.seconds / m.taking.seconds;
        std::printf("  %-32s %9lld %9lld %9.2f %9.2f %9.2f %7.3f (%5.3f) %7.3f (%5.3f) %10.2f  target <= 1.10 %s\n",
                    sc.name.c_str(), m.addon.points, m.addon.distances, m.addon.seconds * 1e3, m.floor.seconds * 1e3,
                    m.taking.seconds * 1e3, m.addon.seconds / m.floor.seconds, m.addonMedian / m.floorMedian, ratio,
                    m.addonMedian / m.takingMedian, m.addon.points / m.addon.seconds / 1e6, Verdict(ratio));
        Check(!m.faults, "no host fault");
    }
}

// The path of 7494 collinear nodes: every chord holds, and the pass tests
// (N - 1)(N - 2) / 2 distances. Compared with calling _DistP2L just as often
// with the same points and chords in a plain loop: one that drops each
// result, the least any caller can do, and one that takes each result off
// the x87 stack into SSE, as every caller that looks at it must on i386.
void WorstCase()
{
    constexpr int segments = MaxSegments;
    constexpr long long nodes = segments + 1;
    constexpr long long expected = (nodes - 1) * (nodes - 2) / 2;
    std::printf("\n== reduction worst case: a path of %lld collinear nodes\n", nodes);
    const Scenario sc{"worst case", ByNumber(segments, true), [] { AddStraight(1, segments); }};
    plan = MakePlan(sc);
    // the sampled nodes, for the direct calls
    FreshHost();
    sc.make();
    const std::vector<NodePt> sampled =
        Sample(standin::Address(standin::LiveEntities().front()), plan.entities[0].params, static_cast<int>(nodes));

    const auto direct = [&](bool takeResults, const char *name) {
        FreshHost();
        double sum = 0;
        const Clock::time_point t0 = Clock::now();
        CollectStart();
        for (const Chord &c : plan.chords) {
            const float l[4] = {sampled[c.anchor].x, sampled[c.anchor].y, sampled[c.end].x, sampled[c.end].y};
            if (takeResults) {
                for (int j = c.anchor + 1; j <= c.last; ++j)
                    sum += _DistP2L(sampled[j].x, sampled[j].y, l);
            } else {
                for (int j = c.anchor + 1; j <= c.last; ++j)
                    _DistP2L(sampled[j].x, sampled[j].y, l);
            }
        }
        CollectStop(name);
        const Clock::time_point t1 = Clock::now();
        Check(standin::DistCalls() == expected && std::isfinite(sum), "the direct loop makes every call");
        return std::chrono::duration<double>(t1 - t0).count();
    };

    const int reps = Reps(7, 2);
    double bestAddon = 0, bestDrop = 0, bestTake = 0;
    long long calls = 0, kept = 0;
    for (int r = 0; r < reps; ++r) {
        const Run ra = RunAddon(sc);
        Check(!ra.faults, "no host fault");
        calls = ra.distances;
        kept = standin::ReadPath(standin::LiveEntities().front()).nodeCount;
        const double drop = direct(false, "direct worst case");
        const double take = direct(true, "taking worst case");
        if (r == 0 || ra.seconds < bestAddon)
            bestAddon = ra.seconds;
        if (r == 0 || drop < bestDrop)
            bestDrop = drop;
        if (r == 0 || take < bestTake)
            bestTake = take;
    }
    Check(calls == expected, "the pass tests (N - 1)(N - 2) / 2 distances");
    Check(kept == 2, "the straight path keeps its two end nodes");
    const double ratio = bestAddon / bestTake;
    std::printf("  distance calls %lld (expected %lld), nodes kept %lld\n", calls, expected, kept);
    std::printf("  %-44s %9.1f ms %7.2f ns/distance\n", "EXPL", bestAddon * 1e3, bestAddon / calls * 1e9);
    std::printf("  %-44s %9.1f ms %7.2f ns/distance  ratio %.3f\n", "the same _DistP2L calls, results dropped",
                bestDrop * 1e3, bestDrop / calls * 1e9, bestAddon / bestDrop);
    std::printf("  %-44s %9.1f ms %7.2f ns/distance  ratio %.3f  target <= 1.10 %s\n",
                "the same _DistP2L calls, results taken", bestTake * 1e3, bestTake / calls * 1e9, ratio,
                Verdict(ratio));
}

void GrowthSegments()
{
    std::printf("\n== growth: time per node against segments per entity (by number)\n");
    std::printf("  %-9s %-8s %-9s %8s %9s %11s %10s %11s %11s\n", "segments", "input", "reduce", "entities",
                "nodes", "dists/node", "ns/node", "ratio drop", "ratio take");
    const int budget = options.callgrind ? 20000 : options.quick ? 30000 : 150000;
    for (int segments : {10, 100, 1000, 7493}) {
        for (const bool straight : {false, true}) {
            for (const bool reduce : {false, true}) {
                if (options.callgrind && !reduce)
                    continue;
                if (options.callgrind && straight && segments == 7493)
                    continue;  // the worst case, measured on its own
                int entities = std::max(1, budget / segments);
                if (straight && reduce) {
                    const double perEntity = 0.5 * segments * (segments - 1.0);
                    entities = std::max(1, std::min(entities, static_cast<int>(budget * 100.0 / perEntity)));
                }
                const Scenario sc{
                    "segments " + std::to_string(segments) + (straight ? " straight" : " curved") +
                        (reduce ? " reduce" : ""),
                    ByNumber(segments, reduce), [=] {
                        if (straight)
                            AddStraight(entities, segments);
                        else
                            AddCurved(entities, segments);
                    }};
                const Measured m = Measure(sc, Reps(segments == 7493 && straight && reduce ? 3 : 7, 2));
                Check(!m.faults, "no host fault");
                const double ratio = m.addon.seconds / m.taking.seconds;
                std::printf("  %-9d %-8s %-9s %8d %9lld %11.1f %10.1f %11.3f %11.3f  target <= 1.10 %s\n", segments,
                            straight ? "straight" : "curved", reduce ? "on" : "off", entities, m.addon.points,
                            static_cast<double>(m.addon.distances) / m.addon.points,
                            m.addon.seconds / m.addon.points * 1e9, m.addon.seconds / m.floor.seconds, ratio,
                            Verdict(ratio));
            }
        }
    }
}

void GrowthEntities()
{
    std::printf("\n== growth: time against entities (mixed, by length 0.2, reduce)\n");
    std::printf("  %-9s %10s %12s %10s %10s %10s %11s %11s\n", "entities", "points", "dists", "EXPL ms",
                "us/entity", "ns/point", "ratio drop", "ratio take");
    std::vector<int> sizes = {1000, 3000, 10000, 30000, 100000};
    if (options.quick)
        sizes = {1000, 10000};
    if (options.callgrind)
        sizes = {1000, 10000};
    for (int n : sizes) {
        const Scenario sc{"entities " + std::to_string(n), ByLength(true), [n] { AddMixed(n); }};
        const Measured m = Measure(sc, Reps(n >= 30000 ? 3 : 7, 2));
        Check(!m.faults, "no host fault");
        const double ratio = m.addon.seconds / m.taking.seconds;
        std::printf("  %-9d %10lld %12lld %10.2f %10.3f %10.1f %11.3f %11.3f  target <= 1.10 %s\n", n,
                    m.addon.points, m.addon.distances, m.addon.seconds * 1e3, m.addon.seconds / n * 1e6,
                    m.addon.seconds / m.addon.points * 1e9, m.addon.seconds / m.floor.seconds, ratio, Verdict(ratio));
    }
}

// The allocation functions a C or C++ object file could reference.
bool IsAllocation(const std::string &s)
{
    static const std::set<std::string> c = {"malloc",  "calloc",  "realloc", "free",   "aligned_alloc",
                                            "memalign", "valloc", "pvalloc", "strdup", "strndup",
                                            "posix_memalign", "reallocarray"};
    return c.count(s) != 0 || s.rfind("_Znw", 0) == 0 || s.rfind("_Zna", 0) == 0 || s.rfind("_Zdl", 0) == 0 ||
           s.rfind("_Zda", 0) == 0;
}

void Memory()
{
    std::printf("\n== memory\n");
    // The add-on's objects, as the build put them beside this program.
    char self[4096] = {};
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = len > 0 ? std::string(self, static_cast<std::size_t>(len)) : std::string();
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    const std::string archive = dir + "libexplode_addon.a";
    std::set<std::string> undefined;
    if (FILE *p = popen(("nm -u --format=just-symbols " + archive + " 2>/dev/null").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                s.pop_back();
            if (!s.empty() && s.back() != ':')  // not an object's name
                undefined.insert(s);
        }
        pclose(p);
    }
    std::string all, alloc;
    for (const auto &s : undefined) {
        all += (all.empty() ? "" : " ") + s;
        if (IsAllocation(s))
            alloc += (alloc.empty() ? "" : " ") + s;
    }
    if (undefined.empty()) {
        std::printf("  nm found no undefined symbols in %s (is nm installed?)\n", archive.c_str());
        ++failures;
    } else {
        std::printf("  symbols the add-on's objects import (nm -u %s):\n    %s\n", "libexplode_addon.a", all.c_str());
        std::printf("  allocation functions among them: %s\n", alloc.empty() ? "none" : alloc.c_str());
        Check(alloc.empty(), "the add-on's objects reference no allocation function");
    }

    // Allocations while EXPL runs, against the floor's while it makes the
    // same host calls: whatever the stand-in allocates is in both.
    if (!AllocationsCounted()) {
        std::printf("  allocations are not counted in this build (sanitizer)\n");
        return;
    }
    std::printf("  %-32s %12s %12s %10s %12s %12s\n", "run", "EXPL allocs", "floor allocs", "add-on's", "converted",
                "resizes");
    std::vector<Scenario> scenarios = ConversionScenarios();
    scenarios.push_back({"worst case", ByNumber(MaxSegments, true), [] { AddStraight(1, MaxSegments); }});
    for (const auto &sc : scenarios) {
        // The stand-in keeps the room of its tables across resets, so the
        // first run of a drawing allocates a few times more than the next:
        // the counts are those of the second run of each.
        const Measured m = Measure(sc, 2);
        const long long own = m.addonAllocs - m.floorAllocs;
        const long long perRecord = plan.reduce ? 2 : 1;
        std::printf("  %-32s %12lld %12lld %10lld %12d %7lld (%lld each)\n", sc.name.c_str(), m.addonAllocs,
                    m.floorAllocs, own, plan.converted, m.addon.resizes, perRecord);
        Check(own == 0, "EXPL allocates nothing beyond what the host's services allocate");
        Check(m.addon.resizes == perRecord * plan.converted, "each record is resized once, twice with reduction");
    }
}

}  // namespace bench

int main(int argc, char **argv)
{
    using namespace bench;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            options.quick = true;
        else if (a == "--callgrind")
            options.callgrind = true;
        else if (a == "--reps" && i + 1 < argc)
            options.reps = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc)
            options.only = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--reps N] [--only conversion|worst|segments|entities|memory] [--callgrind]\n", argv[0]);
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // one CPU for the whole run: no migration between the runs compared
    cpu_set_t cpu;
    CPU_ZERO(&cpu);
    CPU_SET(sched_getcpu(), &cpu);
    sched_setaffinity(0, sizeof cpu, &cpu);
    std::printf("explode_bench: EXPL against the stand-in host, -m32, %s\n",
#ifdef NDEBUG
                "optimised (NDEBUG)"
#else
                "NOT built for release"
#endif
    );
    std::printf("machine: %ld cpus, %s\n", sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str());
    std::printf("times are thread CPU times, the fastest of several runs; ratio = EXPL / floor (see the top of bench_main.cpp)\n");

    FloorCheck();
    if (failures) {
        std::printf("\nthe floor does not make EXPL's calls: no figures\n");
        return 1;
    }
    const auto wanted = [](const char *section) { return options.only.empty() || options.only == section; };
    if (wanted("conversion"))
        Conversion();
    if (wanted("worst"))
        WorstCase();
    if (wanted("segments"))
        GrowthSegments();
    if (wanted("entities"))
        GrowthEntities();
    if (wanted("memory") && !options.callgrind)
        Memory();
    std::printf("\n%s\n", failures ? "some checks FAILED" : "all checks passed");
    return failures ? 1 : 0;
}
