// The stand-in's dialogs as the add-on's templates make them: bindings the
// template cannot honour, variables written as their controls change,
// handles used after their release.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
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
        const char *templateName;
        Bind bind;
        int id;
        const char *fault;
    };
    const Row rows[] = {
        {"IDD_DLGSABOUT", Radio, 1030, "_RBCTL 1030 in IDD_DLGSABOUT: the dialog has no such control"},
        {"IDD_DLGSABOUT", EditInteger, 2004,
         "_EDCTL 2004 in IDD_DLGSABOUT: the control is a list box, not an edit box"},
        {"IDD_DLGSABOUT", Check, 1, "_CHKCTL 1 in IDD_DLGSABOUT: the control is a push button, not a check box"},
        {"IDD_DLGEXPL", List, 1033, "_LSTCTL 1033 in IDD_DLGEXPL: the control is an edit box, not a list box"},
        {"IDD_DLGEXPL", Radio, 1034, "_RBCTL 1034 in IDD_DLGEXPL: the control is a check box, not a radio button"},
        {"IDD_DLGEXPL", EditOther, 1033, "_EDCTL 1033 in IDD_DLGEXPL: unknown edit type 5"},
        {"IDD_DLGEXPL", Check, -1,  // a static text
         "_CHKCTL -1 in IDD_DLGEXPL: the control is of another kind, not a check box"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fault);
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
        EXPECT_EQ(standin::DialogErrors(), std::vector<std::string>{"_XPDlog: " + std::string(row.fault)});
    }
}

// A dialog takes its answer when it opens: one refused for a binding, or
// for a template it lacks, leaves the answer to the next dialog that
// opens, and a dialog with no answer left closes as Escape does.
TEST(Dialogs, AnAnswerGoesToTheNextDialogThatOpens)
{
    standin::ResetDialogs();
    std::int32_t count = 10;
    standin::QueueDialogSteps({Step::Type(1033, "4"), Step::Press(1)});
    const DlgHandle refused = DefDlg("IDD_DLGEXPL", 0, 0, 0, 0, 0);
    _RBCTL(refused, 1033, 0, 0, &count, 1, 0);
    const DlgHandle missing = DefDlg("IDD_NONE", 0, 0, 0, 0, 0);
    const DlgHandle opens = DefDlg("IDD_DLGEXPL", 0, 0, 0, 0, 0);
    _EDCTL(opens, 1033, 0, 3, 0, &count, 0);

    EXPECT_EQ(_XPDlog(refused, standin::AddonModule(), 0), -1);
    EXPECT_EQ(_XPDlog(missing, standin::AddonModule(), 0), -1);
    EXPECT_EQ(_XPDlog(opens, standin::AddonModule(), 0), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(_XPDlog(opens, standin::AddonModule(), 0), 2);
    EXPECT_EQ(count, 4);
    for (const DlgHandle dlg : {refused, missing, opens})
        RelDlg(dlg);

    ASSERT_EQ(standin::DialogsShown().size(), 2u);
    EXPECT_EQ(standin::DialogErrors().size(), 2u);  // the refused binding, the missing template
    standin::ResetDialogs();
}

// Both programs read an edit box's text with the core's reader: decimal
// digits only, the blanks around them dropped, "inf" and "nan" as the box
// shows such a real, and nothing for a number that the variable cannot
// hold.
TEST(Dialogs, EditTextsGiveDecimalNumbersOrNone)
{
    using Int = std::optional<std::int32_t>;
    using Real = std::optional<float>;
    const Int noInt;
    const Real noReal;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char *text;
        Int integer;
        Real real;
    } rows[] = {
        {"+1", 1, 1.0f},
        {" 5", 5, 5.0f},
        {"\t-7 ", -7, -7.0f},
        {"-0", 0, -0.0f},
        {"0x10", noInt, noReal},
        {"0x1p4", noInt, noReal},
        {"3.5e38", noInt, noReal},  // beyond the largest real
        {"nan", noInt, nan},
        {"-nan", noInt, -nan},
        {"inf", noInt, inf},
        {"-inf", noInt, -inf},
        {"", noInt, noReal},
        {" ", noInt, noReal},
        {"+", noInt, noReal},
        {"+-1", noInt, noReal},
        {"-+1", noInt, noReal},
        {"--1", noInt, noReal},
        {"1 2", noInt, noReal},
        {"1,5", noInt, noReal},
        {"1e", noInt, noReal},
        {"2147483647", 2147483647, 2147483648.0f},
        {"-2147483648", INT32_MIN, -2147483648.0f},
        {"2147483648", noInt, 2147483648.0f},
        {"2.5", noInt, 2.5f},
        {".5", noInt, 0.5f},
        {"-.5e1", noInt, -5.0f},
        {"3.4028235e38", noInt, FLT_MAX},
        {"1e-40", noInt, 1e-40f},  // below the smallest normal real, still one
        {"1e-50", noInt, noReal},  // would read as 0
    };
    // the same real, sign included; a NaN the same as a NaN of its sign
    const auto same = [](Real a, Real b) {
        if (!a || !b)
            return a.has_value() == b.has_value();
        return (std::isnan(*a) ? std::isnan(*b) : *a == *b) && std::signbit(*a) == std::signbit(*b);
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string("\"") + row.text + "\"");
        EXPECT_EQ(standin::ReadInteger(row.text), row.integer);
        const Real got = standin::ReadReal(row.text);
        EXPECT_TRUE(same(got, row.real)) << (got ? std::to_string(*got) : "none");
    }
}

// What an edit box shows when the dialog opens reads back as the same
// value at OK, so a dialog confirmed unchanged keeps every setting, odd
// ones included.
TEST(Dialogs, WhatAnEditBoxShowsReadsBackAsTheSameValue)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float reals[] = {0.2f,    0.05f,   1e-45f,        1e-40f, FLT_MIN, FLT_MAX,
                           -FLT_MAX, -0.0f, 2147483648.0f, inf,    -inf,    std::numeric_limits<float>::quiet_NaN()};
    for (const float v : reals) {
        const std::string text = standin::RealText(v);
        SCOPED_TRACE(text);
        const auto back = standin::ReadReal(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(std::isnan(v) ? std::isnan(*back) : *back == v);
        EXPECT_EQ(std::signbit(*back), std::signbit(v));
    }
    for (const std::int32_t v : {INT32_MIN, -1, 0, 7493, INT32_MAX})
        EXPECT_EQ(standin::ReadInteger(std::to_string(v)), v);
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
