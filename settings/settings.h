// The five values that steer EXPL, in the layout of the stored "ExplOpt" value.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ExplOptData {
    std::int32_t SegCount;   // 0  segments per entity when ByLength is 0
    std::int32_t ByLength;   // 4  nonzero: segments from length / SegLength
    std::int32_t Reduce;     // 8  nonzero: remove obsolete nodes afterwards
    float SegLength;         // 12 wanted segment length
    float Tolerance;         // 16 how far a removed node may lie from its chord
};
#pragma pack(pop)
static_assert(sizeof(ExplOptData) == 20);
static_assert(offsetof(ExplOptData, SegCount) == 0);
static_assert(offsetof(ExplOptData, ByLength) == 4);
static_assert(offsetof(ExplOptData, Reduce) == 8);
static_assert(offsetof(ExplOptData, SegLength) == 12);
static_assert(offsetof(ExplOptData, Tolerance) == 16);

// The settings record: the one instance the whole add-on reads and writes.
// Its initial content is the defaults (10 segments, by length 0.2, reduce
// with tolerance 0.05), set as static data.
extern ExplOptData ExplSettings;
