// Loading and unloading, the command table and its lists, dispatch by
// name, and the host's notifications.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "host_fixture.h"
#include "explode/explode.h"
#include "frame/frame.h"
#include "settings/persist.h"
#include "settings/settings.h"
#include "standin/core/calllog.h"
#include "standin/native/harness.h"
#include "standin/core/registry.h"
#include "standin/core/session.h"

namespace {

using fixture::KeyPath;

class FrameTest : public fixture::HostTest {
protected:
};

using fixture::BytesOf;

// Writes v lowest byte first, so 0xF000 at 0x18 becomes 00 F0 00 00. The index is not checked:
// offset + 3 must lie inside the vector.
void Put32(std::vector<std::uint8_t> &bytes, std::size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Narrows a pointer to the four bytes a table field takes, which keeps the whole address only
// where pointers are 32 bits wide.
std::uint32_t Address(const void *p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// The table as the module's initial data must hold it, little-endian,
// every byte written out: what is not set here is 0.
std::vector<std::uint8_t> InitialTableBytes()
{
    std::vector<std::uint8_t> bytes(88, 0);
    Put32(bytes, 0x04, Address(XPCmdNames));
    Put32(bytes, 0x08, Address(XPCmdEntries));
    Put32(bytes, 0x10, Address(reinterpret_cast<const void *>(&XPNotify)));
    Put32(bytes, 0x18, 0xF000);
    Put32(bytes, 0x20, 603);
    Put32(bytes, 0x2C, 603);
    return bytes;
}

TEST_F(FrameTest, TheTableHoldsItsInitialValuesByteForByte)
{
    EXPECT_EQ(BytesOf(&XPCmdTable, sizeof XPCmdTable), InitialTableBytes());
    // The literal spells out 13 bytes, 4 + 1 for EXPL and 7 + 1 for EXPLOPT; the fourteenth is the
    // NUL the compiler adds, which ends the list with an empty name.
    EXPECT_EQ(BytesOf(XPCmdNames, sizeof XPCmdNames), BytesOf("EXPL\0EXPLOPT\0", 14));
    EXPECT_EQ(sizeof XPCmdNames, 14u);
    ASSERT_EQ(sizeof XPCmdEntries / sizeof XPCmdEntries[0], 4u);
    // The order matters as much as the content: a command's place among the names decides which
    // entry runs, and the null pointer closes the array.
    EXPECT_EQ(XPCmdEntries[0], &AboutCmd);
    EXPECT_EQ(XPCmdEntries[1], reinterpret_cast<XPEntry>(&ExplCmd));
    EXPECT_EQ(XPCmdEntries[2], reinterpret_cast<XPEntry>(&ExplOptCmd));
    EXPECT_EQ(XPCmdEntries[3], nullptr);
    EXPECT_EQ(FirstNotify, 1);
}

TEST_F(FrameTest, AttachSetsTheHandleBeforeRegisteringAndDetachWithdrawsTheSameTable)
{
    EXPECT_EQ(standin::LoadAddon(), TRUE);

    ASSERT_EQ(standin::RegisterCalls().size(), 1u);
    EXPECT_EQ(standin::RegisterCalls()[0], &XPCmdTable);
    // The expected bytes start from the initial table and change only at 0x1C, so a handle set
    // after registration, or any other early write, shows up as a difference.
    std::vector<std::uint8_t> atRegister = InitialTableBytes();
    Put32(atRegister, 0x1C, Address(standin::AddonModule()));
    const auto seen = standin::TableAtRegister();
    EXPECT_EQ(std::vector<std::uint8_t>(seen.begin(), seen.end()), atRegister)
        << "only ModuleHandle may differ from the initial data when _XPRegCmd runs";
    // after registering: the host's own two fields, and nothing else, changed
    std::vector<std::uint8_t> afterRegister = atRegister;
    Put32(afterRegister, 0x28, standin::HostVersionWritten);
    Put32(afterRegister, 0x30, standin::HostWindowWritten);
    EXPECT_EQ(BytesOf(&XPCmdTable, sizeof XPCmdTable), afterRegister);

    // Detaching through DllMain itself leaves no registered table, so TearDown does not unload a
    // second time.
    EXPECT_EQ(standin::CallDllMain(DLL_PROCESS_DETACH), TRUE);
    ASSERT_EQ(standin::UnregisterCalls().size(), 1u);
    EXPECT_EQ(standin::UnregisterCalls()[0], standin::RegisterCalls()[0]);
    EXPECT_EQ(standin::RegisteredTable(), nullptr);
    EXPECT_EQ(standin::CallLog(), (std::vector<std::string>{"_XPRegCmd(EXPL EXPLOPT)", "_XPUnregCmd(EXPL EXPLOPT)"}));
    // The streamed text is evaluated only when the check fails, so element 0 is never read from an
    // empty list.
    EXPECT_TRUE(standin::SessionErrors().empty()) << standin::SessionErrors()[0];
}

TEST_F(FrameTest, OtherReasonsDoNothingAndReturnTrue)
{
    struct Row {
        const char *name;
        DWORD reason;
    };
    // Two reasons Windows does send and two codes it does not define; all must fall through to the
    // same TRUE.
    const Row rows[] = {{"thread attach", DLL_THREAD_ATTACH}, {"thread detach", DLL_THREAD_DETACH},
                        {"unknown code 4", 4}, {"unknown code 0xFFFFFFFF", 0xFFFFFFFF}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(standin::CallDllMain(row.reason), TRUE);
        EXPECT_TRUE(standin::CallLog().empty());
        EXPECT_EQ(BytesOf(&XPCmdTable, sizeof XPCmdTable), InitialTableBytes());
    }
    // while loaded, they neither register again nor withdraw
    standin::LoadAddon();
    // Drops the registration that loading logged, so an empty log below means the reason itself
    // made no call.
    standin::ResetLog();
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.name) + ", loaded");
        EXPECT_EQ(standin::CallDllMain(row.reason), TRUE);
        EXPECT_TRUE(standin::CallLog().empty());
        EXPECT_EQ(standin::RegisteredTable(), &XPCmdTable);
        EXPECT_EQ(XPCmdTable.ModuleHandle, standin::AddonModule());
    }
}

// Name n of the list leads to entry n + 1; entry 0 has no name.
TEST_F(FrameTest, CommandsAreFoundByName)
{
    standin::LoadAddon();
    struct Row {
        const char *name;
        const char *firstCall;
    };
    // The first call a command makes tells which entry was reached, so a list shifted by one place
    // would fail here.
    const Row rows[] = {{"EXPL", "_ReqData(49)"}, {"EXPLOPT", "DefDlg(\"IDD_DLGEXPL\", 0, 0, 0, 0, 0)"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        standin::ResetLog();
        // Both inputs are prepared in every row, since only one of them is used by the command
        // that runs.
        standin::ScriptSelection(1, {});  // EXPL: the user cancels the selection
        standin::QueueDialogSteps({});  // EXPLOPT: the user leaves with Escape
        ASSERT_TRUE(standin::RunCommand(row.name));
        ASSERT_FALSE(standin::CallLog().empty());
        EXPECT_EQ(standin::CallLog().front(), row.firstCall);
        EXPECT_EQ(standin::CallLog().back(), "_CmdEnd()");
    }
    standin::ResetLog();
    // The about entry cannot be reached by name, so it is run on its own path and recognised by
    // its dialog template.
    ASSERT_TRUE(standin::RunAbout());
    EXPECT_EQ(standin::CallLog().front(), "DefDlg(\"IDD_DLGSABOUT\", 0, 0, 0, 0, 0)");
    // The name must match whole and in upper case: EXPLODE only begins like EXPL, and EXP is only
    // a part of it.
    for (const char *unknown : {"", "EXPLODE", "expl", "EXP"}) {
        SCOPED_TRACE(std::string("unknown \"") + unknown + "\"");
        EXPECT_FALSE(standin::RunCommand(unknown));
    }
    EXPECT_TRUE(standin::SessionErrors().empty()) << standin::SessionErrors()[0];
}

TEST_F(FrameTest, OnlyTheFirstNotification12ReadsTheSettings)
{
    const ExplOptData stored = {3, 0, 0, 2.5f, 0.125f};
    standin::PutValue(RootCurrentUser, KeyPath, "ExplOpt", RegBinary,
                      BytesOf(&stored, sizeof stored));
    standin::LoadAddon();
    // Taken after loading, when the stored value already exists, as the state the ignored codes
    // must preserve.
    const std::vector<std::uint8_t> defaults = BytesOf(&ExplSettings, sizeof ExplSettings);
    standin::ResetLog();

    // 11 and 13 are the neighbours of 12, and 12 + 256 has 12 as its low byte, which a comparison
    // of one byte would take for a match.
    for (const std::uint32_t code : {0u, 1u, 11u, 13u, 12u + 256u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("code " + std::to_string(code));
        ASSERT_TRUE(standin::Notify(code));
        EXPECT_TRUE(standin::CallLog().empty());
        // An ignored code must not use up the flag, or the real 12 further down would find it
        // cleared and read nothing.
        EXPECT_EQ(FirstNotify, 1);
        EXPECT_EQ(BytesOf(&ExplSettings, sizeof ExplSettings), defaults);
    }

    ASSERT_TRUE(standin::Notify(NotifyStarted));
    EXPECT_EQ(FirstNotify, 0);
    EXPECT_EQ(BytesOf(&ExplSettings, sizeof ExplSettings), BytesOf(&stored, sizeof stored));

    // a second 12 reads nothing, though the stored value has changed since
    const ExplOptData later = {7, 1, 1, 0.5f, 0.25f};
    standin::PutValue(RootCurrentUser, KeyPath, "ExplOpt", RegBinary, BytesOf(&later, sizeof later));
    ASSERT_TRUE(standin::Notify(NotifyStarted));
    EXPECT_EQ(BytesOf(&ExplSettings, sizeof ExplSettings), BytesOf(&stored, sizeof stored));
    // The log was cleared after loading, so this one read is the first 12's, and the second added
    // none.
    EXPECT_EQ(standin::CallsOf("_RMGetValue").size(), 1u);
    EXPECT_EQ(FirstNotify, 0);
}

// A load that finds nothing is not tried again at the next 12.
TEST_F(FrameTest, AFailedLoadIsNotRetried)
{
    standin::LoadAddon();
    // Nothing is stored yet, so this read fails, but it still counts as the first notification.
    ASSERT_TRUE(standin::Notify(NotifyStarted));
    const ExplOptData stored = {3, 0, 0, 2.5f, 0.125f};
    standin::PutValue(RootCurrentUser, KeyPath, "ExplOpt", RegBinary, BytesOf(&stored, sizeof stored));
    ASSERT_TRUE(standin::Notify(NotifyStarted));
    EXPECT_EQ(standin::CallsOf("_RMGetValue").size(), 1u);
    // The value stored in between holds 3; still seeing 10 shows that it was not picked up.
    EXPECT_EQ(ExplSettings.SegCount, 10);
}

}  // namespace
