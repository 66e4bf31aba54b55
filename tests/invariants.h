// What must hold of an entity once the add-on has had it in a scan, as the
// engine tests and the fuzz target check it, each against what the entity
// was before: either it was converted, and then its one live copy stands in
// its place, drawn once, the entity itself erased, undrawn once and not
// drawn again; or it was left as it was, live, drawn once more, undrawn at
// most once, its bytes unchanged. Either way every other copy made of it is
// deleted and was never drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/core/drawing.h"

namespace invariants {

// The entity as it was before the scan.
struct Before {
    int id = 0;
    int draws = 0;
    int undraws = 0;
    std::optional<std::vector<std::uint8_t>> bytes;  // checked where known
    int firstNew = 1;                                // copies have numbers from here on
};

inline Before Snapshot(int id)
{
    return {id, standin::DrawCount(id), standin::UndrawCount(id), standin::RecordBytes(id),
            standin::EntityCount() + 1};
}

// The entity standing in its place: its live copy, or itself.
inline int FinalOf(const Before &b)
{
    for (int id = b.firstNew; id <= standin::EntityCount(); ++id)
        if (standin::SourceOf(id) == b.id && standin::StateOf(id) == standin::State::Live)
            return id;
    return b.id;
}

// Every way the entity's fate breaks the rules above, as text.
inline std::vector<std::string> FateFaults(const Before &b)
{
    std::vector<std::string> faults;
    const auto name = [](int id) { return "#" + std::to_string(id); };
    const auto state = [](int id) { return std::string(standin::StateName(standin::StateOf(id))); };
    const int s = b.id;
    int live = 0;
    for (int id = b.firstNew; id <= standin::EntityCount(); ++id) {
        if (standin::SourceOf(id) != s)
            continue;
        if (standin::StateOf(id) == standin::State::Live) {
            if (live)
                faults.push_back(name(s) + " has two live copies, " + name(live) + " and " + name(id));
            live = id;
        } else if (standin::StateOf(id) != standin::State::Deleted) {
            faults.push_back("copy " + name(id) + " of " + name(s) + " is " + state(id));
        }
        if (id != live && standin::DrawCount(id) != 0)
            faults.push_back("deleted copy " + name(id) + " of " + name(s) + " was drawn");
    }
    const int draws = standin::DrawCount(s) - b.draws;
    const int undraws = standin::UndrawCount(s) - b.undraws;
    if (live) {
        if (standin::StateOf(s) != standin::State::Erased)
            faults.push_back(name(s) + " is " + state(s) + " beside its path " + name(live));
        if (draws != 0 || undraws != 1)
            faults.push_back("converted " + name(s) + ": drawn " + std::to_string(draws) + " times, undrawn " +
                             std::to_string(undraws) + " times");
        if (standin::DrawCount(live) != 1)
            faults.push_back("path " + name(live) + " of " + name(s) + " drawn " +
                             std::to_string(standin::DrawCount(live)) + " times");
    } else {
        if (standin::StateOf(s) != standin::State::Live)
            faults.push_back(name(s) + " is " + state(s) + " with no path in its place");
        if (b.bytes && standin::RecordBytes(s) != *b.bytes)
            faults.push_back(name(s) + " was left in the drawing but changed");
        if (draws != 1)
            faults.push_back(name(s) + " left as it was: drawn " + std::to_string(draws) + " times");
        if (undraws > 1)
            faults.push_back(name(s) + " undrawn " + std::to_string(undraws) + " times");
    }
    return faults;
}

}  // namespace invariants
