// The stand-in's drawing file: what is loaded is saved back unchanged, a
// path made by EXPL keeps its source's id and layer, and a faulty line is
// named.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

#include "explode/explode.h"
#include "settings/settings.h"
#include "standin/core/calllog.h"
#include "standin/script/drawfile.h"
#include "standin/core/drawing.h"

namespace {

class DrawFileTest : public fixture::EngineTest {};

// one entity of every kind, every real with its nine digits
constexpr char EveryKind[] =
    "line 1 0 0 0 3 1\n"
    "arc 2 walls 1 1 2 0 90\n"
    "circle 3 0 5 5 1.5\n"
    "ellipse 4 walls -2 -2 3 1 0.5 0 6.28318548\n"
    "ellipse 5 walls 0 8 2 0 0.25 0.5 2.5\n"
    "bezier 6 0 open 4 0 0 1 2 3 2 4 0\n"
    "bezier 7 0 closed 4 0 0 1 1 2 1 0 0\n"
    "path 8 outline closed 4 4 0 0 2 0 2 2 0 2\n"
    "path 9 0 open 2 3 0.200000003 0 1 1 2 0\n"
    "point 10 0 1 1\n"
    "text 11 notes%20layer 2 2 not a curve\n";

TEST_F(DrawFileTest, EveryKindIsSavedBackAsItWasLoaded)
{
    std::string why;
    ASSERT_TRUE(standin::ParseDrawing(EveryKind, "every.drw", &why)) << why;
    EXPECT_EQ(standin::LiveEntities().size(), 11u);
    EXPECT_EQ(standin::DrawingText(&why), EveryKind);
    EXPECT_EQ(why, "");
}

TEST_F(DrawFileTest, APathMadeByExplKeepsItsSourcesIdAndLayer)
{
    std::string why;
    ASSERT_TRUE(standin::ParseDrawing("line 42 walls 0 0 1 0\n", "one.drw", &why)) << why;
    const int line = standin::LiveEntityOfId(42);
    ASSERT_NE(line, 0);
    ExplEntity(0, standin::Address(line));
    const int path = standin::LiveEntityOfId(42);
    ASSERT_NE(path, line);
    EXPECT_EQ(standin::LayerOfEntity(path), "walls");
    // a line with reduction on keeps its two end nodes
    EXPECT_EQ(standin::DrawingText(), "path 42 walls open 1 2 0 0 1 0\n");
}

TEST_F(DrawFileTest, AFaultyLineIsNamedByFileAndLine)
{
    struct Row {
        const char *text;
        const char *where;
    } rows[] = {
        {"line 1 0 0 0 1\n", "bad.drw:1:"},               // a field missing
        {"line 1 0 0 0 1 0\nwall 2 0 1 1\n", "bad.drw:2:"},  // no such kind
        {"line 1 0 0 0 x 0\n", "bad.drw:1:"},             // a real that is no number
        {"bezier 1 0 open 3 0 0 1 1 2 2\n", "bad.drw:1:"},  // not 3k + 1 control points
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        std::string why;
        EXPECT_FALSE(standin::ParseDrawing(row.text, "bad.drw", &why));
        EXPECT_EQ(why.rfind(row.where, 0), 0u) << why;
    }
}

}  // namespace
