// The stand-in's dialogs as the add-on's templates make them: bindings the
// template cannot honour, variables written as their controls change,
// handles used after their release.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "standin/core/calllog.h"
#include "standin/core/dialog_services.h"
#include "standin/core/session.h"
#include "standin/core/platform.h"

namespace {

using Step = standin::DialogStep;

// The dialogs are built from these templates, so a binding that names a
// control the template lacks, or one of another kind, keeps the dialog
// from running and leaves every variable as it was.
TEST(Dialogs, BindingsTheTemplateCannotHonourAreRefused)
{
    enum Bind { Radio, Check, EditInteger, EditOther, List };
    struct Row {
        const char *name;
        const char *templateName;
        Bind bind;
        int id;
    };
    const Row rows[] = {
        {"radio button the template lacks", "IDD_DLGSABOUT", Radio, 1030},
        {"edit box bound to the list box", "IDD_DLGSABOUT", EditInteger, 2004},
        {"check box bound to a push button", "IDD_DLGSABOUT", Check, 1},
        {"list box bound to an edit box", "IDD_DLGEXPL", List, 1033},
        {"radio button bound to the check box", "IDD_DLGEXPL", Radio, 1034},
        {"edit of an unknown type", "IDD_DLGEXPL", EditOther, 1033},
        {"control -1 of a static text", "IDD_DLGEXPL", Check, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        standin::ResetLog();
        standin::ResetDialogs();
        std::int32_t var = 12345;
        const DlgHandle dlg = DefDlg(row.templateName, 0, 0, 0, 0, 0);
        switch (row.bind) {
        case Radio: _RBCTL(dlg, row.id, 0, 0, &var, 0, 0); break;
        case Check: _CHKCTL(dlg, row.id, 0, 0, &var, 1, 0); break;
        case EditInteger: _EDCTL(dlg, row.id, 0, 3, 0, &var, 0); break;
        case EditOther: _EDCTL(dlg, row.id, 0, 5, 0, &var, 0); break;
        case List: _LSTCTL(dlg, row.id, 0, 0, &var, "a\0", 0, 0); break;
        }
        standin::QueueDialogSteps({Step::Press(1)});

        EXPECT_EQ(_XPDlog(dlg, standin::AddonModule(), 0), -1);
        RelDlg(dlg);

        EXPECT_TRUE(standin::DialogsShown().empty());
        EXPECT_EQ(var, 12345);
        ASSERT_EQ(standin::DialogErrors().size(), 1u);
        EXPECT_NE(standin::DialogErrors()[0].find(std::to_string(row.id)), std::string::npos)
            << standin::DialogErrors()[0];
    }
}

// The dialogs write a bound variable as soon as its control changes,
// whichever button closes them, as a real dialog may; OK writes every bound
// control once more. Text that gives no number changes nothing until OK,
// where it is a fault.
TEST(Dialogs, ControlsWriteTheirVariablesAsSoonAsTheyChange)
{
    struct Row {
        const char *name;
        standin::DialogAnswerSteps answer;
        std::int32_t byLength, count, reduce;
        float length;
        std::size_t faults;
    };
    const Row rows[] = {
        {"Cancel after changes", {Step::Type(1032, "2.5"), Step::Type(1033, "7"), Step::Click(1030), Step::Click(1034), Step::Press(2)}, 0, 7, 0, 2.5f, 0},
        {"OK after changes", {Step::Type(1032, "2.5"), Step::Type(1033, "7"), Step::Click(1030), Step::Click(1034), Step::Press(1)}, 0, 7, 0, 2.5f, 0},
        {"Cancel, no number typed", {Step::Type(1032, ""), Step::Type(1033, "x"), Step::Press(2)}, 1, 10, 1, 0.2f, 0},
        {"OK, no number typed", {Step::Type(1032, ""), Step::Type(1033, "x"), Step::Press(1)}, 1, 10, 1, 0.2f, 2},
        {"Cancel, nothing changed", {Step::Press(2)}, 1, 10, 1, 0.2f, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        standin::ResetLog();
        standin::ResetDialogs();
        std::int32_t byLength = 1, count = 10, reduce = 1;
        float length = 0.2f;
        const DlgHandle dlg = DefDlg("IDD_DLGEXPL", 0, 0, 0, 0, 0);
        _RBCTL(dlg, 1030, 0, 0, &byLength, 0, 0);
        _RBCTL(dlg, 1031, 0, 0, &byLength, 1, 0);
        _EDCTL(dlg, 1033, 0, 3, 0, &count, 0);
        _EDCTL(dlg, 1032, 0, 9, 0, &length, 0);
        _CHKCTL(dlg, 1034, 0, 0, &reduce, 1, 0);
        standin::QueueDialogSteps(row.answer);

        EXPECT_EQ(_XPDlog(dlg, standin::AddonModule(), 0), row.answer.back().id);
        RelDlg(dlg);

        EXPECT_EQ(byLength, row.byLength);
        EXPECT_EQ(count, row.count);
        EXPECT_EQ(reduce, row.reduce);
        EXPECT_EQ(length, row.length);
        EXPECT_EQ(standin::DialogErrors().size(), row.faults);
    }
    standin::ResetDialogs();
}

TEST(Dialogs, HandlesUsedAfterReleaseOrNeverReleasedAreFaults)
{
    standin::ResetDialogs();
    const DlgHandle released = DefDlg("IDD_DLGSABOUT", 0, 0, 0, 0, 0);
    RelDlg(released);
    std::int32_t scratch = 0;
    EXPECT_EQ(_LSTCTL(released, 2004, 0, 0, &scratch, "a\0", 0, 0), 0);
    EXPECT_EQ(_XPDlog(released, standin::AddonModule(), 0), -1);
    DefDlg("IDD_DLGEXPL", 0, 0, 0, 0, 0);

    EXPECT_EQ(standin::DialogErrors(), (std::vector<std::string>{
                                           "_LSTCTL: D1 used after RelDlg",
                                           "_XPDlog: D1 used after RelDlg",
                                           "D2 IDD_DLGEXPL: never released",
                                       }));
    standin::ResetDialogs();
}

// A step the template's controls cannot take is a fault of the script; a
// press of anything but a push button, or steps that never press, leave
// the dialog refused (-1), as a dialog that cannot close.
TEST(Dialogs, StepsTheTemplateCannotTakeAreFaults)
{
    const struct {
        const char *templateName;
        standin::DialogAnswerSteps steps;
        int result;
        const char *fault;
    } rows[] = {
        {"IDD_DLGSABOUT", {Step::Press(2)}, -1, "IDD_DLGSABOUT: the script presses 2, which is no push button"},
        {"IDD_DLGSABOUT", {Step::Type(2004, "x"), Step::Press(1)}, 1,
         "IDD_DLGSABOUT: the script types into 2004, which is no edit box"},
        {"IDD_DLGEXPL", {Step::Click(1033), Step::Press(2)}, 2,
         "IDD_DLGEXPL: the script clicks 1033, which is no radio button or check box"},
        {"IDD_DLGEXPL", {Step::Type(1033, "4")}, -1, "IDD_DLGEXPL: the script's steps end without a press"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fault);
        standin::ResetDialogs();
        const DlgHandle dlg = DefDlg(row.templateName, 0, 0, 0, 0, 0);
        standin::QueueDialogSteps(row.steps);

        EXPECT_EQ(_XPDlog(dlg, standin::AddonModule(), 0), row.result);
        RelDlg(dlg);

        EXPECT_EQ(standin::DialogErrors(), std::vector<std::string>{row.fault});
    }
    standin::ResetDialogs();
}

}  // namespace
