// EXPLOPT: "Explode options" over a working copy of the settings; OK
// commits all five fields and stores them, anything else changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"
#include "host_fixture.h"
#include "frame/frame.h"
#include "settings/persist.h"
#include "settings/settings.h"
#include "standin/core/calllog.h"
#include "standin/native/harness.h"
#include "standin/core/drawing.h"
#include "standin/core/registry.h"
#include "standin/core/session.h"

namespace {

using Step = standin::DialogStep;

using fixture::KeyPath;
// Runs EXPLOPT with scripted user steps and follows the values from the settings record into the
// dialog, and after OK back into the record and the registry. Steps are queued first, then the
// command runs, and the dialog it showed is examined. The global ExplSettings is both the source
// and the target, so tests set it directly to choose a starting point. Where a log or registry
// content is compared, it is cleared before the run, because several rows share one loaded add-on.
// The last tests follow the new values into EXPL and take away the module handle.
constexpr int IdOk = 1;
constexpr int IdCancel = 2;

class OptionsDialogTest : public fixture::HostTest {
protected:
    // Starts loaded because a command can be run only through the registered table; SetUp clears
    // the log after loading, so registration does not appear in it.
    OptionsDialogTest() : HostTest(Start::Loaded) {}

    // runs EXPLOPT with the user's part given; the one dialog it showed
    standin::DialogShown RunOptions(const standin::DialogAnswerSteps &answer)
    {
        // The steps must be waiting before the command starts, as the dialog opens and closes
        // within RunCommand.
        standin::QueueDialogSteps(answer);
        EXPECT_TRUE(standin::RunCommand("EXPLOPT"));
        EXPECT_FALSE(standin::CommandRunning()) << "EXPLOPT did not end";
        EXPECT_TRUE(standin::DialogErrors().empty()) << standin::DialogErrors()[0];
        EXPECT_FALSE(standin::DialogsShown().empty());
        // A function that returns a value cannot use ASSERT, so after a failed check it goes on;
        // the empty record keeps back() from being called on an empty list.
        return standin::DialogsShown().empty() ? standin::DialogShown{} : standin::DialogsShown().back();
    }
};

using fixture::BytesOf;

// Reads back what the registry holds now. When there is no value it reports a failure and returns
// no bytes, so the caller's comparison fails as well instead of reading through an empty optional.
std::vector<std::uint8_t> StoredBytes()
{
    const auto value = standin::GetValue(RootCurrentUser, KeyPath, "ExplOpt");
    EXPECT_TRUE(value) << "nothing stored";
    if (!value)
        return {};
    EXPECT_EQ(value->type, RegBinary);
    return value->data;
}

// In field order: the segment count (edit 1033), by length (radio 1031 for 1, 1030 for 0),
// reduction (check 1034), and the two reals of edits 1032 and 1035.
const ExplOptData defaults = {10, 1, 1, 0.2f, 0.05f};

TEST_F(OptionsDialogTest, OpensWithTheCurrentValues)
{
    struct Row {
        const char *name;
        ExplOptData settings;
        std::map<int, bool> radios;
        bool reduceChecked;
        std::map<int, std::string> edits;
    };
    // The second row differs from the first in all five fields, so a control bound to the wrong
    // field or showing a fixed value is noticed.
    const Row rows[] = {
        {"defaults", defaults, {{1030, false}, {1031, true}}, true,
         {{1033, "10"}, {1032, "0.2"}, {1035, "0.05"}}},
        {"by count, no reduction", {25, 0, 0, 1.5f, 0.001f}, {{1030, true}, {1031, false}}, false,
         {{1033, "25"}, {1032, "1.5"}, {1035, "0.001"}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        standin::ResetDialogs();
        // Written straight into the record, without the registry, since the dialog takes its
        // values from there when the command runs.
        ExplSettings = row.settings;

        const standin::DialogShown shown = RunOptions({Step::Press(IdCancel)});

        EXPECT_EQ(shown.templateName, "IDD_DLGEXPL");
        EXPECT_EQ(shown.title, "Explode options");
        EXPECT_EQ(shown.Radios(), row.radios);
        EXPECT_EQ(shown.Checks(), (std::map<int, bool>{{1034, row.reduceChecked}}));
        EXPECT_EQ(shown.Edits(), row.edits);
    }
}

TEST_F(OptionsDialogTest, BindsSixControlsAndStoresOnlyOnOk)
{
    // The two radio buttons differ in the value they stand for, 0 and 1, and the integer edit 1033
    // has 3 where the real edits 1032 and 1035 have 9. Binding all controls has to come before
    // _XPDlog, which runs the dialog.
    const std::vector<std::string> opening = {
        "DefDlg(\"IDD_DLGEXPL\", 0, 0, 0, 0, 0)",
        "_RBCTL(D1, 1030, 0, 0, var, 0, 0)",
        "_RBCTL(D1, 1031, 0, 0, var, 1, 0)",
        "_EDCTL(D1, 1033, 0, 3, 0, var, 0)",
        "_EDCTL(D1, 1032, 0, 9, 0, var, 0)",
        "_CHKCTL(D1, 1034, 0, 0, var, 1, 0)",
        "_EDCTL(D1, 1035, 0, 9, 0, var, 0)",
        "_XPDlog(D1, addon, 0)",
    };
    // The path is built anew from host text 3053 before the write, which passes type 3, binary,
    // and 20 bytes: three 4-byte integers and two 4-byte floats.
    const std::vector<std::string> store = {
        "_RscAdr(3053)",
        "wsprintfA(\"%s\\XP\\Orvane\\%s\\\")",
        std::string("_RMSetValue(0x80000001, \"") + KeyPath + "\", \"ExplOpt\", 3, 20)",
    };
    // Release and command end follow on both ways out, so neither button may return early.
    const std::vector<std::string> closing = {"RelDlg(D1)", "_CmdEnd()"};
    struct Row {
        const char *button;
        int closeWith;
        bool stores;
    };
    const Row rows[] = {{"OK", IdOk, true}, {"Cancel", IdCancel, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.button);
        standin::ResetLog();
        standin::ResetDialogs();
        standin::ResetRegistry();

        RunOptions({Step::Press(row.closeWith)});

        // Comparing the whole log fixes the order too: storing falls between the dialog's return
        // and its release, and Cancel goes straight from one to the other.
        std::vector<std::string> expected = opening;
        if (row.stores)
            expected.insert(expected.end(), store.begin(), store.end());
        expected.insert(expected.end(), closing.begin(), closing.end());
        EXPECT_EQ(standin::CallLog(), expected);
    }
}

// The dialog writes each bound variable as soon as its control changes, so
// Cancel after changing every control shows whether they were bound to a
// working copy: the settings record stays byte for byte as it was, nothing
// is stored, and the next EXPLOPT shows the old values. Starting from
// settings other than the defaults also catches a record reset to them.
TEST_F(OptionsDialogTest, CancelAfterChangesChangesNothing)
{
    struct Row {
        const char *name;
        ExplOptData settings;
        standin::DialogAnswerSteps answer;
        std::map<int, std::string> edits;
        std::map<int, bool> radios;
        bool checked;
    };
    // Every row touches all five fields. In the second the entries equal the defaults, so a record
    // committed by mistake or reset would read 10 where 25 is expected.
    const Row rows[] = {
        {"from the defaults", defaults, {Step::Type(1032, "7.5"), Step::Type(1033, "3"), Step::Type(1035, "0.5"), Step::Click(1030), Step::Click(1034), Step::Press(IdCancel)},
         {{1033, "10"}, {1032, "0.2"}, {1035, "0.05"}}, {{1030, false}, {1031, true}}, true},
        {"from other settings, every control set to its default",
         {25, 0, 0, 1.5f, 0.001f},
         {Step::Type(1032, "0.2"), Step::Type(1033, "10"), Step::Type(1035, "0.05"), Step::Click(1031), Step::Click(1034), Step::Press(IdCancel)},
         {{1033, "25"}, {1032, "1.5"}, {1035, "0.001"}}, {{1030, true}, {1031, false}}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        standin::ResetDialogs();
        standin::ResetRegistry();
        const std::vector<std::uint8_t> earlier = BytesOf(row.settings);
        // The registry starts with the same bytes as the record, so one expected value serves for
        // both.
        standin::PutValue(RootCurrentUser, KeyPath, "ExplOpt", RegBinary, earlier);
        ExplSettings = row.settings;
        standin::ResetLog();

        RunOptions(row.answer);

        EXPECT_EQ(BytesOf(ExplSettings), earlier);
        EXPECT_EQ(StoredBytes(), earlier);
        // Needed beside the byte comparison: storing the unchanged record again would leave the
        // same bytes and could only be seen in the log.
        EXPECT_EQ(standin::CallsOf("_RMSetValue"), std::vector<std::string>{});
        // A second run shows whether changes abandoned by the first were kept anywhere the dialog
        // reads from.
        const standin::DialogShown next = RunOptions({Step::Press(IdCancel)});
        EXPECT_EQ(next.Edits(), row.edits);
        EXPECT_EQ(next.Radios(), row.radios);
        EXPECT_EQ(next.Checks(), (std::map<int, bool>{{1034, row.checked}}));
    }
}

// Each EXPLOPT copies the settings record afresh: what one left in its
// working copy never reaches the next, which shows and commits the record
// as it is now.
TEST_F(OptionsDialogTest, EachRunStartsFromTheSettingsRecord)
{
    // Leaves 3 segments, by count, reduction off, 7.5 and 0.5 in the first run's working copy,
    // then cancels.
    RunOptions({Step::Type(1032, "7.5"), Step::Type(1033, "3"), Step::Type(1035, "0.5"), Step::Click(1030), Step::Click(1034), Step::Press(IdCancel)});
    // The count 40 is neither the default 10 nor the abandoned 3, so a stale copy of either kind
    // is told apart.
    const ExplOptData now = {40, 1, 0, 2.5f, 0.125f};
    ExplSettings = now;  // as a later load of the stored value would set it
    standin::ResetLog();

    // OK without any change writes the working copy back, so values left from the first run would
    // now overwrite the record.
    const standin::DialogShown shown = RunOptions({Step::Press(IdOk)});

    EXPECT_EQ(shown.Edits(), (std::map<int, std::string>{{1033, "40"}, {1032, "2.5"}, {1035, "0.125"}}));
    EXPECT_EQ(shown.Radios(), (std::map<int, bool>{{1030, false}, {1031, true}}));
    EXPECT_EQ(shown.Checks(), (std::map<int, bool>{{1034, false}}));
    EXPECT_EQ(BytesOf(ExplSettings), BytesOf(now));
    EXPECT_EQ(StoredBytes(), BytesOf(now));
    EXPECT_EQ(standin::CallsOf("_RMSetValue").size(), 1u);
}

TEST_F(OptionsDialogTest, OkWithoutChangeStillStores)
{
    struct Row {
        const char *name;
        bool storedBefore;
    };
    // In the second row the registry holds 3 segments while the record holds 10: no notification
    // has been sent, so nothing was loaded, and OK must replace the old bytes.
    const Row rows[] = {{"first use: key and value created", false}, {"an earlier value rewritten", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        standin::ResetRegistry();
        standin::ResetDialogs();
        if (row.storedBefore)
            standin::PutValue(RootCurrentUser, KeyPath, "ExplOpt", RegBinary, BytesOf(ExplOptData{3, 0, 0, 9.0f, 1.0f}));

        RunOptions({Step::Press(IdOk)});

        EXPECT_EQ(BytesOf(ExplSettings), BytesOf(defaults));
        EXPECT_TRUE(standin::KeyExists(RootCurrentUser, KeyPath));
        // Little-endian fields: 0A is 10, then two flags of 1, then 3E4CCCCD for 0.2f and 3D4CCCCD
        // for 0.05f.
        EXPECT_EQ(StoredBytes(), (std::vector<std::uint8_t>{0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                                            0x00, 0x00, 0x00, 0xCD, 0xCC, 0x4C, 0x3E, 0xCD, 0xCC,
                                                            0x4C, 0x3D}));
    }
}

TEST_F(OptionsDialogTest, NumberOfSegmentsSetsByLengthZeroAndKeepsTheRest)
{
    RunOptions({Step::Click(1030), Step::Press(IdOk)});

    // Only the second field changes, from 1 to 0; the count stays 10 although the user did not
    // touch its edit.
    const ExplOptData expected = {10, 0, 1, 0.2f, 0.05f};
    EXPECT_EQ(BytesOf(ExplSettings), BytesOf(expected));
    // Against the stored defaults only the fifth byte differs, the low byte of the second field.
    EXPECT_EQ(StoredBytes(), (std::vector<std::uint8_t>{0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                                        0x00, 0x00, 0xCD, 0xCC, 0x4C, 0x3E, 0xCD, 0xCC, 0x4C, 0x3D}));
}

// Whatever the edits accept is committed unchecked, in all five fields at
// once, and stored once.
TEST_F(OptionsDialogTest, OkCommitsWhatTheUserEntered)
{
    struct Row {
        const char *name;
        ExplOptData start;
        standin::DialogAnswerSteps answer;
        ExplOptData expected;
    };
    // The third row types only two values, so the other three fields must come through from the
    // start; 2147483647 is the largest 32-bit signed integer. The last row begins away from the
    // defaults, so each field has to change to reach them.
    const Row rows[] = {
        {"new values, reduction off", defaults, {Step::Type(1032, "0.5"), Step::Type(1033, "25"), Step::Type(1035, "0.01"), Step::Click(1034), Step::Press(IdOk)},
         {25, 1, 0, 0.5f, 0.01f}},
        {"values no check would pass", defaults, {Step::Type(1032, "0"), Step::Type(1033, "-4"), Step::Type(1035, "-1"), Step::Click(1030), Step::Press(IdOk)},
         {-4, 0, 1, 0.0f, -1.0f}},
        {"largest integer, tiny real", defaults, {Step::Type(1032, "1e-30"), Step::Type(1033, "2147483647"), Step::Press(IdOk)},
         {2147483647, 1, 1, 1e-30f, 0.05f}},
        {"from other settings, back to the defaults", {25, 0, 0, 1.5f, 0.001f},
         {Step::Type(1032, "0.2"), Step::Type(1033, "10"), Step::Type(1035, "0.05"), Step::Click(1031), Step::Click(1034), Step::Press(IdOk)}, defaults},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        standin::ResetRegistry();
        standin::ResetDialogs();
        // Set for each row because OK in the row before has overwritten the record.
        ExplSettings = row.start;
        standin::ResetLog();

        RunOptions(row.answer);

        EXPECT_EQ(BytesOf(ExplSettings), BytesOf(row.expected));
        EXPECT_EQ(StoredBytes(), BytesOf(row.expected));
        // One write carries the whole record; a write for each field would leave the same bytes
        // but count more.
        EXPECT_EQ(standin::CallsOf("_RMSetValue").size(), 1u);
    }
}

// After OK the settings record holds the new values, so the very next EXPL
// divides by count, four segments, and keeps every node.
TEST_F(OptionsDialogTest, TheNextExplUsesTheNewValues)
{
    standin::ResetDrawing();
    // Starting from the defaults, clicking 1030 selects division by count and clicking 1034 clears
    // the reduction that was on.
    RunOptions({Step::Type(1033, "4"), Step::Click(1030), Step::Click(1034), Step::Press(IdOk)});
    const int line = standin::AddLine(0, 0, 1, 0);
    standin::ScriptSelection(0, {standin::Address(line)});

    ASSERT_TRUE(standin::RunCommand("EXPL"));

    // Four segments need five parameters, k / 4 for k from 0 to 4. Quarters are exact in binary,
    // so the floats can be compared for equality; the old count of 10 would give other steps.
    EXPECT_EQ(standin::ParamsAsked(line), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
    const standin::PathView path = standin::ReadPath(standin::InPlaceOf(line));
    EXPECT_EQ(path.nodeCount, 5);
    EXPECT_EQ(path.segTotal, 4.0f);
    // No distance is computed, which shows that the reduction was skipped and not merely that it
    // dropped no node.
    EXPECT_EQ(standin::DistCalls(), 0) << "reduction was switched off";
    EXPECT_EQ(standin::Errors(), std::vector<std::string>{});
    standin::ResetDrawing();
}

// The module handle is read from the table when the dialog runs: without
// one the dialog cannot be built, nothing is committed, and the dialog is
// released and the command ended all the same.
TEST_F(OptionsDialogTest, ADialogThatCannotRunCommitsNothing)
{
    // Cleared after loading, so the table stays registered and the command can still be found.
    XPCmdTable.ModuleHandle = nullptr;
    // These steps would change the record and press OK if the dialog ran, so unchanged settings
    // below prove that it did not.
    standin::QueueDialogSteps({Step::Type(1033, "3"), Step::Click(1030), Step::Press(IdOk)});

    // Runs the command directly, because RunOptions expects a shown dialog and an empty error
    // list, and neither holds here.
    ASSERT_TRUE(standin::RunCommand("EXPLOPT"));

    EXPECT_EQ(standin::CallsOf("_XPDlog"), (std::vector<std::string>{"_XPDlog(D1, null, 0)"}));
    EXPECT_EQ(standin::CallsOf("RelDlg"), (std::vector<std::string>{"RelDlg(D1)"}));
    EXPECT_EQ(standin::CmdEndCount(), 1);
    EXPECT_TRUE(standin::DialogsShown().empty());
    EXPECT_EQ(BytesOf(ExplSettings), BytesOf(defaults));
    EXPECT_EQ(standin::ValueCount(), 0u);
    // Taking the expected fault keeps TearDown from reporting it as a failure of the test.
    EXPECT_EQ(TakeFaults(), (std::vector<standin::HostFault>{{"dialog", "_XPDlog: module null has no resources"}}));
}

}  // namespace
