// The settings in the registry value "ExplOpt": the records handed to the
// host, the bytes stored, what a load takes, and host texts too long for
// the key buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "host_fixture.h"
#include "frame/frame.h"
#include "settings/persist.h"
#include "settings/settings.h"
#include "standin/core/calllog.h"
#include "standin/native/harness.h"
#include "standin/core/registry.h"
#include "standin/core/session.h"

namespace {

using Step = standin::DialogStep;

// Calls the load and store functions directly and compares the host calls, the registry content
// and the settings record around them. Both build a key path from host text 3053, each in its own
// buffer, and hand the host a record that points at that buffer and at ExplSettings. Most tests
// therefore need no loaded add-on, only a known registry, log and record before each call. The
// last test joins the two directions through the command, an unload and the next load's first
// notification.
constexpr char KeySuffix[] = "\\XP\\Orvane\\Kerfonet (Quimbel)\\";
const std::string KeyPath = std::string(standin::DefaultKeyPathText) + KeySuffix;
// The log shows the format unexpanded; the first %s takes the host text and the second the name
// that ends the path.
constexpr char Format[] = "%s\\XP\\Orvane\\%s\\";

class PersistTest : public fixture::HostTest {
protected:
};

using fixture::BytesOf;

const ExplOptData defaults = {10, 1, 1, 0.2f, 0.05f};
const ExplOptData other = {42, 0, 0, 1.25f, 0.5f};

TEST_F(PersistTest, RecordsHandedToTheHost)
{
    struct Row {
        const char *name;
        // A reference, so the checks see the module's own record and not a copy.
        const RMValue &record;
        const char *keyBuffer;
    };
    const Row rows[] = {{"LoadRMValue", LoadRMValue, LoadKeyBuf}, {"StoreRMValue", StoreRMValue, StoreKeyBuf}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.record.Root, 0x80000001u);
        // Compares the pointers, not the text: the record must point at its own buffer, which is
        // filled only when a load or store runs.
        EXPECT_EQ(row.record.KeyPath, row.keyBuffer);
        EXPECT_STREQ(row.record.ValueName, "ExplOpt");
        EXPECT_EQ(row.record.Data, static_cast<void *>(&ExplSettings));
        EXPECT_EQ(row.record.DataSize, 20u);
        EXPECT_EQ(row.record.ValueType, 3u);
        // Zero until a store runs; a store sets the size to write, and a load leaves it at zero.
        EXPECT_EQ(row.record.WriteSize, 0u);
        EXPECT_EQ(row.record.Reserved, 0u);
    }
    // The two buffers differ by one byte, so the longest host text that fits differs by one as
    // well.
    EXPECT_EQ(sizeof LoadKeyBuf, 255u);
    EXPECT_EQ(sizeof StoreKeyBuf, 256u);
}

TEST_F(PersistTest, DefaultsAreStoredAsTwentyBinaryBytesUnderThePathWithItsBackslash)
{
    StoreExplOpt();

    EXPECT_EQ(standin::CallLog(), (std::vector<std::string>{
                                      "_RscAdr(3053)",
                                      std::string("wsprintfA(\"") + Format + "\")",
                                      "_RMSetValue(0x80000001, \"" + KeyPath + "\", \"ExplOpt\", 3, 20)",
                                  }));
    // The store has to fill this in, as the record starts with 0 here.
    EXPECT_EQ(StoreRMValue.WriteSize, 20u);
    // Exactly one key, with its closing backslash as part of the name, so nothing was created
    // under another spelling.
    EXPECT_EQ(standin::Keys(), (std::vector<std::string>{"0x80000001\\" + KeyPath}));
    const auto value = standin::GetValue(RootCurrentUser, KeyPath, "ExplOpt");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, 3u);
    EXPECT_EQ(value->data, (std::vector<std::uint8_t>{0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                                                      0x00, 0x00, 0xCD, 0xCC, 0x4C, 0x3E, 0xCD, 0xCC, 0x4C, 0x3D}));
}

// A load takes the stored value only as 20 bytes of REG_BINARY under the
// very key path; anything else leaves the settings as they were.
TEST_F(PersistTest, LoadTakesOnlyTheValueItCanRead)
{
    // One byte too many and one too few around the exact size of 20, to show that neither a longer
    // nor a shorter value is taken in part.
    std::vector<std::uint8_t> longer = BytesOf(other);
    longer.push_back(0);
    std::vector<std::uint8_t> shorter = BytesOf(other);
    shorter.pop_back();
    const std::string noBackslash = KeyPath.substr(0, KeyPath.size() - 1);
    struct Row {
        const char *name;
        std::optional<std::string> keyPath;  // where a value is stored; none: nothing stored
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
        ExplOptData expected;
    };
    // Every stored row carries values from the other settings, so if a refused value were taken
    // anyway the record would no longer equal the defaults.
    const Row rows[] = {
        // name                         key path      type  bytes            settings after the load
        {"nothing stored", std::nullopt, 3, {}, defaults},
        {"20 binary bytes", KeyPath, 3, BytesOf(other), other},
        {"19 bytes", KeyPath, 3, shorter, defaults},
        {"21 bytes", KeyPath, 3, longer, defaults},
        {"another type", KeyPath, 4, BytesOf(other), defaults},
        {"key without the backslash", noBackslash, 3, BytesOf(other), defaults},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        standin::ResetLog();
        standin::ResetRegistry();
        // The row that loads successfully changes the record, so each row has to begin from the
        // defaults again.
        ExplSettings = defaults;
        if (row.keyPath)
            standin::PutValue(RootCurrentUser, *row.keyPath, "ExplOpt", row.type, row.bytes);

        LoadExplOpt();

        // The request is the same in all rows; whether the value is taken shows only in the
        // settings, not in the calls.
        EXPECT_EQ(standin::CallLog(), (std::vector<std::string>{
                                          "_RscAdr(3053)",
                                          std::string("wsprintfA(\"") + Format + "\")",
                                          "_RMGetValue(0x80000001, \"" + KeyPath + "\", \"ExplOpt\", 3, 20)",
                                      }));
        EXPECT_EQ(BytesOf(ExplSettings), BytesOf(row.expected));
        EXPECT_EQ(LoadRMValue.WriteSize, 0u);
    }
}

// The key path starts with whatever the host text holds at each call.
TEST_F(PersistTest, EachCallBuildsThePathFromTheHostTextOfTheMoment)
{
    standin::SetHostText(3053, "Software\\Quimbel");
    StoreExplOpt();
    standin::SetHostText(3053, "Other");
    ExplSettings = other;
    StoreExplOpt();

    // The second path is shorter than the first, and the buffer reads as the new one alone, with
    // no rest of the old text behind it.
    EXPECT_STREQ(StoreKeyBuf, "Other\\XP\\Orvane\\Kerfonet (Quimbel)\\");
    const auto first = standin::GetValue(RootCurrentUser, "Software\\Quimbel\\XP\\Orvane\\Kerfonet (Quimbel)\\",
                                         "ExplOpt");
    const auto second = standin::GetValue(RootCurrentUser, "Other\\XP\\Orvane\\Kerfonet (Quimbel)\\", "ExplOpt");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // The first value keeps its bytes after the second store, so the two calls wrote to separate
    // keys.
    EXPECT_EQ(first->data, BytesOf(defaults));
    EXPECT_EQ(second->data, BytesOf(other));

    ExplSettings = defaults;
    standin::SetHostText(3053, "Software\\Quimbel");
    LoadExplOpt();
    EXPECT_EQ(BytesOf(ExplSettings), BytesOf(defaults));
    standin::SetHostText(3053, "Other");
    // Only the host text has changed since the last load; a path kept from that call would find
    // the defaults again and leave the record as it was.
    LoadExplOpt();
    EXPECT_EQ(BytesOf(ExplSettings), BytesOf(other));
}

// The path is the host text and 30 more characters and a NUL: a host text
// of 224 characters fills the 255 bytes of LoadKeyBuf, one of 225 the 256
// of StoreKeyBuf. A longer one is refused before anything is formatted, as
// a cut path would name another key; so is a missing one.
TEST_F(PersistTest, AHostTextTooLongForTheKeyBufferSkipsTheRegistry)
{
    enum Op { Load, Store };
    struct Row {
        Op op;
        std::optional<std::size_t> hostLength;  // none: the host has no text 3053
        bool fits;
    };
    // The largest length that fits and the next one: 224 + 30 + 1 = 255 for the load and 225 + 30
    // + 1 = 256 for the store. So 225 is refused by one and accepted by the other.
    const Row rows[] = {
        // op    host text  fits
        {Load, 224, true},
        {Load, 225, false},
        {Load, 2000, false},
        {Load, std::nullopt, false},
        {Store, 225, true},
        {Store, 226, false},
        {Store, 2000, false},
        {Store, std::nullopt, false},
    };
    // The lengths in the rows rest on this 30; if the suffix changes, the test stops here instead
    // of failing at the boundaries.
    ASSERT_EQ(std::strlen(KeySuffix), 30u);
    for (const auto &row : rows) {
        const char *opName = row.op == Load ? "load" : "store";
        SCOPED_TRACE(std::string(opName) + " with " +
                     (row.hostLength ? std::to_string(*row.hostLength) + " characters" : std::string("no text")));
        standin::ResetLog();
        standin::ResetRegistry();
        // A load starts from the defaults so that taking the other settings is visible; a store
        // starts with the values it is to write.
        ExplSettings = row.op == Load ? defaults : other;
        char *buffer = row.op == Load ? LoadKeyBuf : StoreKeyBuf;
        const std::size_t size = row.op == Load ? sizeof LoadKeyBuf : sizeof StoreKeyBuf;
        // Fills the buffer with a byte that occurs in neither the host text nor the suffix, so
        // every later write to it can be seen.
        std::memset(buffer, 0x5A, size);
        const std::string host = row.hostLength ? std::string(*row.hostLength, 'h') : std::string();
        const std::string path = host + KeySuffix;
        if (row.hostLength)
            standin::SetHostText(3053, host);
        else
            standin::SetHostText(3053, std::nullopt);
        // The value lies under the full path even when that is too long, so a refused load is due
        // to the length and not to an absent value.
        if (row.op == Load)
            standin::PutValue(RootCurrentUser, path, "ExplOpt", RegBinary, BytesOf(other));

        if (row.op == Load)
            LoadExplOpt();
        else
            StoreExplOpt();

        const char *service = row.op == Load ? "_RMGetValue" : "_RMSetValue";
        if (row.fits) {
            EXPECT_EQ(standin::CallLog(), (std::vector<std::string>{
                                              "_RscAdr(3053)",
                                              std::string("wsprintfA(\"") + Format + "\")",
                                              std::string(service) + "(0x80000001, \"" + path + "\", \"ExplOpt\", 3, 20)",
                                          }));
            // Guards the table itself: a fitting row must fill its buffer to the last byte, or the
            // limit would not be tested.
            EXPECT_EQ(path.size() + 1, size) << "not at the boundary";
            // Built from a fixed length rather than up to a NUL, so the comparison does not depend
            // on the terminator, which is checked on its own next.
            EXPECT_EQ(std::string(buffer, size - 1), path);
            EXPECT_EQ(buffer[size - 1], '\0');
            // Holds for both operations: the load has taken these values, and the store has left
            // its source unchanged.
            EXPECT_EQ(BytesOf(ExplSettings), BytesOf(other));
            if (row.op == Store) {
                const auto value = standin::GetValue(RootCurrentUser, path, "ExplOpt");
                ASSERT_TRUE(value);
                EXPECT_EQ(value->data, BytesOf(other));
            }
        } else {
            // The host text is fetched to measure it, and then neither the formatting nor the
            // registry call follows.
            EXPECT_EQ(standin::CallLog(), (std::vector<std::string>{"_RscAdr(3053)"}));
            for (std::size_t i = 0; i < size; ++i)
                ASSERT_EQ(buffer[i], 0x5A) << "byte " << i << " of the key buffer written";
            EXPECT_EQ(BytesOf(ExplSettings), BytesOf(row.op == Load ? defaults : other));
            // The one value after a refused load is the one the test put there; a refused store
            // adds none.
            EXPECT_EQ(standin::ValueCount(), row.op == Load ? 1u : 0u);
        }
    }
}

// What EXPLOPT stores is what the next load of the module reads at its
// first notification 12; unloading writes nothing.
TEST_F(PersistTest, StoredSettingsComeBackAtTheNextLoad)
{
    standin::LoadAddon();
    // From the defaults, the clicks turn by length and reduction off, and the three edits supply
    // the rest of the other settings; 1 presses OK.
    standin::QueueDialogSteps({Step::Type(1032, "1.25"), Step::Type(1033, "42"), Step::Type(1035, "0.5"), Step::Click(1030), Step::Click(1034), Step::Press(1)});
    ASSERT_TRUE(standin::RunCommand("EXPLOPT"));
    ASSERT_EQ(BytesOf(ExplSettings), BytesOf(other));
    // Cleared here so that the next comparison covers the unload alone; a store at that point
    // would appear in it.
    standin::ResetLog();
    standin::UnloadAddon();
    EXPECT_EQ(standin::CallLog(), (std::vector<std::string>{"_XPUnregCmd(EXPL EXPLOPT)"}));
    // Without this return to the defaults, the values seen after the next load could be left over
    // in memory instead of read from the registry.
    ASSERT_EQ(BytesOf(ExplSettings), BytesOf(defaults)) << "the next load starts from the image's defaults";

    standin::LoadAddon();
    // Loading alone must not touch the settings; the stored value arrives only with the
    // notification that follows.
    EXPECT_EQ(BytesOf(ExplSettings), BytesOf(defaults)) << "read before the first notification";
    ASSERT_TRUE(standin::Notify(NotifyStarted));
    EXPECT_EQ(BytesOf(ExplSettings), BytesOf(other));
    EXPECT_TRUE(standin::SessionErrors().empty());
}

}  // namespace
