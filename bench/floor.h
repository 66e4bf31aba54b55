// The benchmark's floor: a null add-on of ours whose EXPL makes exactly
// the host calls that the add-on's EXPL makes for the same drawing, from a
// plan worked out beforehand (see bench_main.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "explode/path.h"
#include "host/host.h"

#include "bench.h"

namespace bench {

// What EXPL does with one entity, worked out beforehand.
enum class Outcome { NotEvaluable, TooMany, TooFew, Converted };

// One chord test of the reduction, in the numbering of the sampled nodes:
// distances of the nodes anchor + 1 to last from the chord anchor-end.
struct Chord {
    std::uint16_t anchor;
    std::uint16_t end;
    std::uint16_t last;
};

struct EntityPlan {
    Outcome outcome = Outcome::NotEvaluable;
    bool asksLength = false;
    bool asksClosedEarly = false;  // counts 1 and 2: whether it is closed decides
    bool closed = false;
    std::int32_t count = 0;
    int nodes = 0;       // sampled
    int keptNodes = 0;   // after reduction
    std::size_t firstChord = 0, chordCount = 0;
    const float *params = nullptr;
};

struct Plan {
    bool reduce = false;
    std::vector<EntityPlan> entities;
    std::vector<Chord> chords;
    std::map<std::int32_t, std::vector<float>> params;  // by count
    long long distances = 0;
    int converted = 0;
};

// the plan the floor runs
extern Plan plan;

// What EXPL will do with every entity of the scenario's drawing, in a
// fresh host.
Plan MakePlan(const Scenario &sc);
// The nodes that the host's points at the parameters give.
std::vector<NodePt> Sample(Entity entity, const float *params, int nodes);
// Registers the floor's command table, whose EXPL runs the plan; the
// taking floor keeps every distance the host returns, the other drops it.
void StartFloor(bool takeResults);

}  // namespace bench
