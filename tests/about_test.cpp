// The about entry: "About Explode" with its eight rows, shown and released
// however it is closed, and no command ended.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "frame/frame.h"
#include "settings/settings.h"
#include "standin/core/calllog.h"
#include "standin/native/harness.h"
#include "standin/core/registry.h"
#include "standin/core/session.h"

namespace {

using Step = standin::DialogStep;

class AboutTest : public fixture::HostTest {
protected:
    AboutTest() : HostTest(Start::Loaded) {}
};

// D1 is the first dialog since the last reset, so this list fits a later run only after the log
// and the dialogs have been reset.
const std::vector<std::string> aboutCalls = {
    "DefDlg(\"IDD_DLGSABOUT\", 0, 0, 0, 0, 0)",
    "_LSTCTL(D1, 2004, 0, 0, var, list, 0, 0)",
    "_XPDlog(D1, addon, 0)",
    "RelDlg(D1)",
};

// the eight rows, but for the notice line, whose text is free
void ExpectAboutRows(const std::vector<std::string> &rows)
{
    // A wrong count ends only this helper, before the indexing below; the calling test goes on.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0], "Vorstal/Quimbel XP");
    EXPECT_FALSE(rows[1].empty());
    EXPECT_NE(rows[1].find_first_not_of(' '), std::string::npos) << "the notice line is blank";
    // The spacer rows hold one space, not an empty string: an empty line is what ends the text
    // list.
    EXPECT_EQ(rows[2], " ");
    EXPECT_EQ(rows[3], "Explode commands version 2.10:");
    EXPECT_EQ(rows[4], "Requires Vorstal or Quimbel version 6.03 or higher");
    EXPECT_EQ(rows[5], " ");
    EXPECT_EQ(rows[6], "EXPL - Explode any object into segments");
    EXPECT_EQ(rows[7], "EXPLOPT - Settings for EXPL");
}

TEST_F(AboutTest, ShowsEightRowsInOrderAndEndsNoCommand)
{
    struct Row {
        const char *how;
        standin::DialogAnswerSteps steps;
        int closeWith;
    };
    // no steps: the dialog is closed as Escape closes it
    const Row closes[] = {{"OK", {Step::Press(1)}, 1}, {"Escape", {}, 2}};
    for (const auto &row : closes) {
        SCOPED_TRACE(row.how);
        standin::ResetLog();
        standin::ResetDialogs();
        // Kept to compare byte for byte afterwards, so that a change to any field shows.
        const ExplOptData before = ExplSettings;
        standin::QueueDialogSteps(row.steps);

        ASSERT_TRUE(standin::RunAbout());

        EXPECT_EQ(standin::CallLog(), aboutCalls);
        // Stops the test here when nothing was shown, since the next line takes element 0.
        ASSERT_EQ(standin::DialogsShown().size(), 1u);
        const standin::DialogShown &shown = standin::DialogsShown()[0];
        EXPECT_EQ(shown.templateName, "IDD_DLGSABOUT");
        EXPECT_EQ(shown.title, "About Explode");
        EXPECT_EQ(shown.closedWith, row.closeWith);
        ASSERT_EQ(shown.Lists().count(2004), 1u);
        ExpectAboutRows(shown.Lists().at(2004));
        EXPECT_EQ(standin::DialogsReleased(), 1);
        // The streamed message is evaluated only on failure, so index 0 is not read from an empty
        // list.
        EXPECT_TRUE(standin::DialogErrors().empty()) << standin::DialogErrors()[0];
        EXPECT_EQ(standin::CmdEndCount(), 0);
        EXPECT_TRUE(standin::SessionErrors().empty());
        EXPECT_EQ(std::memcmp(&before, &ExplSettings, sizeof before), 0);
        EXPECT_EQ(standin::ValueCount(), 0u);
    }
}

TEST_F(AboutTest, TwiceGivesTwoDialogsWithTheSameRows)
{
    // One set of steps for each of the two dialogs.
    standin::QueueDialogSteps({Step::Press(1)});
    standin::QueueDialogSteps({Step::Press(1)});
    ASSERT_TRUE(standin::RunAbout());
    ASSERT_TRUE(standin::RunAbout());

    EXPECT_EQ(standin::DialogsDefined(), 2);
    EXPECT_EQ(standin::DialogsReleased(), 2);
    ASSERT_EQ(standin::DialogsShown().size(), 2u);
    ExpectAboutRows(standin::DialogsShown()[0].Lists().at(2004));
    EXPECT_EQ(standin::DialogsShown()[1].Lists().at(2004), standin::DialogsShown()[0].Lists().at(2004));
    EXPECT_EQ(standin::CallsOf("RelDlg"), (std::vector<std::string>{"RelDlg(D1)", "RelDlg(D2)"}));
    EXPECT_TRUE(standin::DialogErrors().empty());
    EXPECT_EQ(standin::CmdEndCount(), 0);
}

// The dialog is built from the resources of the module the given table
// names; a dialog that cannot be built is released all the same.
TEST_F(AboutTest, UsesTheGivenTablesModuleAndReleasesADialogThatCannotRun)
{
    // A changed copy, so the shared table keeps its module handle. The word struct is needed
    // because a variable has the same name as the type.
    struct XPCmdTable noModule = XPCmdTable;
    noModule.ModuleHandle = nullptr;
    standin::QueueDialogSteps({Step::Press(1)});

    ShowAbout(&noModule, AboutTextPtr);

    EXPECT_EQ(standin::CallLog(), (std::vector<std::string>{
                                      "DefDlg(\"IDD_DLGSABOUT\", 0, 0, 0, 0, 0)",
                                      "_LSTCTL(D1, 2004, 0, 0, var, list, 0, 0)",
                                      "_XPDlog(D1, null, 0)",
                                      "RelDlg(D1)",
                                  }));
    EXPECT_TRUE(standin::DialogsShown().empty());
    EXPECT_EQ(standin::DialogsReleased(), 1);
    EXPECT_EQ(TakeFaults(), (std::vector<standin::HostFault>{{"dialog", "_XPDlog: module null has no resources"}}));
}

// ShowAbout shows whatever text list it is given, up to its empty line.
TEST_F(AboutTest, ShowsTheGivenTextList)
{
    // The literal's own closing zero follows the one after "three" and so forms the empty line
    // that ends the list.
    static const char lines[] = "one\0 \0three\0";
    standin::QueueDialogSteps({Step::Press(1)});
    ShowAbout(&XPCmdTable, lines);
    ASSERT_EQ(standin::DialogsShown().size(), 1u);
    EXPECT_EQ(standin::DialogsShown()[0].Lists().at(2004), (std::vector<std::string>{"one", " ", "three"}));
}

}  // namespace
