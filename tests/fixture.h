// The fixture every engine test starts from: a fresh host (host_fixture.h)
// with the settings record at its defaults; and the checks every test ends
// with, those of every host test: no misuse of the drawing recorded, no
// guard overrun, no write into a record left behind, no other fault.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "invariants.h"

#include "explode/explode.h"
#include "settings/settings.h"
#include "standin/core/calllog.h"
#include "standin/core/drawing.h"

namespace fixture {

// 10 segments, by length 0.2, reduce with tolerance 0.05
inline constexpr ExplOptData DefaultSettings = {
    /* 0  SegCount  */ 10,
    /* 4  ByLength  */ 1,
    /* 8  Reduce    */ 1,
    /* 12 SegLength */ 0.2f,
    /* 16 Tolerance */ 0.05f,
};

inline constexpr char TooManyNodes[] = "Too many nodes!";

inline std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// v rounded to float as the host stores a real, through memory: test code
// may keep reals in wider registers, where a cast alone need not round
inline float ToFloat(double v)
{
    volatile float f = static_cast<float>(v);
    return f;
}

// header bytes 5..27 and 41 of a record, which a path made from it keeps
inline std::vector<std::uint8_t> KeptHeader(const std::vector<std::uint8_t> &rec)
{
    if (rec.size() < standin::HeaderSize)
        return {};
    std::vector<std::uint8_t> out(rec.begin() + standin::OffTag, rec.begin() + standin::OffHost28);
    out.push_back(rec[standin::OffPen]);
    return out;
}

class EngineTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        ExplSettings = DefaultSettings;
    }

    // Between the rows of a table: the checks of the end of a test, then a
    // fresh start.
    void NextRow()
    {
        ExpectNoFaults();
        SetUp();
    }

    // Converts one entity as the scan would; returns the entity standing in
    // its place afterwards (its path, or itself).
    static int Explode(int id)
    {
        EXPECT_EQ(ExplEntity(0, standin::Address(id)), 0);
        return standin::InPlaceOf(id);
    }

    // The entity's fate follows the rules of invariants.h: every entity made
    // from `source` (and the source) was drawn exactly once if it is the one
    // in the source's place now, else never.
    static void ExpectDrawnOnceInFinalState(int source)
    {
        ASSERT_NE(standin::InPlaceOf(source), 0) << "nothing stands in the place of #" << source;
        // the entity is new: never drawn or undrawn before its conversion
        for (const std::string &fault : invariants::FateFaults({source, 0, 0, std::nullopt, 1}))
            ADD_FAILURE() << fault;
    }

    // The entity is live, in its place, byte for byte as before, drawn
    // once, and no copy of it is left.
    static void ExpectUnchanged(int id, const std::vector<std::uint8_t> &before)
    {
        EXPECT_EQ(standin::InPlaceOf(id), id);
        for (const std::string &fault : invariants::FateFaults({id, 0, 0, before, 1}))
            ADD_FAILURE() << fault;
    }
};

}  // namespace fixture
