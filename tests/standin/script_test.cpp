// The script runner: every action and expectation found by its name in one
// table, the number of arguments checked the same way for all of them, and
// the registry action on the key path the add-on builds from the host text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host_fixture.h"
#include "settings/persist.h"
#include "standin/core/registry.h"
#include "standin/script/script.h"

namespace {

class ScriptTest : public fixture::HostTest {
protected:
    // runs the script; its exit code, and what it printed in *printed
    static int Run(const std::string &script, std::string *printed)
    {
        std::istringstream in(script);
        std::ostringstream out;
        const int code = standin::RunScript(in, "t", out);
        *printed = out.str();
        return code;
    }
};

// A line that cannot be run stops the script at that line, with the reason.
TEST_F(ScriptTest, LinesThatCannotRunStopTheScriptWithTheirReason)
{
    const struct {
        const char *line;
        const char *error;
    } rows[] = {
        {"frobnicate", "unknown action \"frobnicate\""},
        {"unload now", "unload: wrong number of arguments"},
        {"load a b", "load: wrong number of arguments"},
        {"notify", "notify: wrong number of arguments"},
        {"notify twelve", "event code \"twelve\" is no integer"},
        {"hosttext", "hosttext: wrong number of arguments"},
        {"hosttext 99999999999 x", "text number 99999999999 does not fit 32 bits"},
        {"log maybe", "log: on, off or nothing"},
        {"answer press", "answer: wrong number of arguments"},
        {"answer click 1030 1031", "answer click: wrong number of arguments"},
        {"answer wiggle 1030", "answer: unknown step \"wiggle\""},
        {"expect", "expect: wrong number of arguments"},
        {"expect frob 1", "expect: unknown expectation \"frob\""},
        {"expect nodes 3", "expect nodes: wrong number of arguments"},
        {"expect module now", "expect module: wrong number of arguments"},
        {"expect entities 1", "expected entities 1, got 0"},
        {"expect entities one", "count \"one\" is no integer"},
        {"expect closed 1", "no dialog has been shown"},
        {"registry 0G", "\"0G\" is no hex"},
        {"select 7", "no live entity has id 7"},
        {"command EXPL", "command: no command EXPL in a registered table"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        SetUp();
        std::string printed;
        EXPECT_EQ(Run(std::string("# a comment\n\n") + row.line + "\nexpect entities 0\n", &printed), 1);
        EXPECT_NE(printed.find(std::string("error: t:3: ") + row.error + "\n"), std::string::npos) << printed;
        // the run stopped at the line
        EXPECT_EQ(printed.find("ok: entities 0"), std::string::npos) << printed;
    }
}

TEST_F(ScriptTest, ALoadedAddonIsWithdrawnWithTheSameTable)
{
    std::string printed;
    EXPECT_EQ(Run("load\nexpect registered 1\nexpect module\nload\n", &printed), 1);
    EXPECT_NE(printed.find("ok: module\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("error: t:4: load: the add-on is loaded already\n"), std::string::npos) << printed;

    EXPECT_EQ(Run("unload\nexpect unregistered 1\nexpect same-table\nunload\n", &printed), 1);
    EXPECT_NE(printed.find("ok: same-table\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("error: t:4: unload: the add-on is not loaded\n"), std::string::npos) << printed;
}

// The registry action names the key the add-on would build from host text
// 3053 as it is now, and finds nothing while that text is missing.
TEST_F(ScriptTest, TheRegistryActionUsesTheKeyPathOfTheHostText)
{
    std::string printed;
    EXPECT_EQ(Run("hosttext 3053 Software\\Other Firm\n"
                  "registry 0102 03\n"
                  "expect registry 010203\n",
                  &printed),
              0)
        << printed;
    EXPECT_NE(printed.find("registry HKCU\\Software\\Other Firm\\XP\\Orvane\\Kerfonet (Quimbel)\\ ExplOpt: "
                           "type 3 3 bytes 010203\n"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(standin::GetValue(RootCurrentUser, "Software\\Other Firm\\XP\\Orvane\\Kerfonet (Quimbel)\\",
                                  "ExplOpt"));

    standin::SetHostText(KeyPathHostText, std::nullopt);
    EXPECT_EQ(Run("registry\n", &printed), 1);
    EXPECT_NE(printed.find("error: t:1: registry: host text 3053 is missing\n"), std::string::npos) << printed;
}

}  // namespace
