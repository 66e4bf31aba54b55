// The settings record: its initial content, and how the conversion reads it.
#include <cstring>

#include "bytes.h"
#include "fixture.h"

namespace {

using Calls = std::vector<std::string>;

// The record as the module image holds it, taken before any test runs:
// its initial content is constant data, in place before any code runs.
const ExplOptData InitialSettings = ExplSettings;

using fixture::BytesOf;

class SettingsTest : public fixture::EngineTest {};

TEST_F(SettingsTest, InitialRecordHoldsTheDefaults)
{
    const std::vector<std::uint8_t> defaults = {0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                                                0x00, 0x00, 0xCD, 0xCC, 0x4C, 0x3E, 0xCD, 0xCC, 0x4C, 0x3D};
    EXPECT_EQ(BytesOf(InitialSettings), defaults);
    // what every test here starts from
    EXPECT_EQ(BytesOf(fixture::DefaultSettings), defaults);
}

TEST_F(SettingsTest, EachEntityIsConvertedWithTheSettingsOfTheMoment)
{
    // Lines of length 1, converted one after the other on one drawing.
    struct Row {
        const char *name;
        ExplOptData settings;
        std::uint16_t nodes;
    };
    const Row rows[] = {
        {"defaults: 5 segments, reduced to 1", fixture::DefaultSettings, 2},
        {"not reduced", {10, 1, 0, 0.2f, 0.05f}, 6},
        {"segment length 0.5", {10, 1, 0, 0.5f, 0.05f}, 3},
        {"3 segments", {3, 0, 0, 0.5f, 0.05f}, 4},
        {"any nonzero ByLength and Reduce count as set", {3, -7, 2, 0.25f, 0.05f}, 2},
        {"ByLength 2, not reduced", {3, 2, 0, 0.25f, 0.05f}, 5},
    };
    float y = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ExplSettings = row.settings;
        const int line = standin::AddLine(0, y, 1, y);
        y += 1;
        const int path = Explode(line);
        EXPECT_EQ(standin::ReadPath(path).nodeCount, row.nodes);
        ExpectDrawnOnceInFinalState(line);
        EXPECT_EQ(BytesOf(ExplSettings), BytesOf(row.settings)) << "the conversion changed the settings";
    }
}

TEST_F(SettingsTest, SegCountZeroIsUsedAsZero)
{
    ExplSettings.ByLength = 0;
    ExplSettings.SegCount = 0;
    const int line = standin::AddLine(0, 0, 1, 0);
    const std::vector<std::uint8_t> before = standin::RecordBytes(line);
    Explode(line);
    EXPECT_EQ(standin::CallLog(), (Calls{"_EClassH(#1)", "_EDraw(#1)"}));
    ExpectUnchanged(line, before);
    EXPECT_EQ(ExplSettings.SegCount, 0);
}

}  // namespace
