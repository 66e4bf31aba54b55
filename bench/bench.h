// What the benchmark's parts share: the settings and the drawing of a
// scenario, and the host they run in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace bench {

constexpr std::int32_t MaxSegments = 7493;
constexpr char TooManyNodes[] = "Too many nodes!";

struct Settings {
    std::int32_t segCount = 10;
    bool byLength = true;
    bool reduce = true;
    float segLength = 0.2f;
    float tolerance = 0.05f;
};

struct Scenario {
    std::string name;
    Settings settings;
    std::function<void()> make;
};

// Everything back to a fresh host, logging off, and records left behind by
// the add-on freed at once.
void FreshHost(bool logging = false);

}  // namespace bench
