// demo: a small drawing with entities of every kind, each converted by
// ExplEntity with the default settings, and a table of what became of it.
#include <cstdio>
#include <string>
#include <vector>

#include "explode/explode.h"
#include "settings/settings.h"
#include "standin/core/calllog.h"
#include "standin/core/drawing.h"

namespace {

struct Item {
    const char *what;
    int id;
};

std::vector<Item> BuildDrawing()
{
    using namespace standin;
    const float pi = 3.14159265f;
    // A braced list is evaluated left to right, so the entities are added in the order of the
    // rows. An arc's last two numbers are its start and its sweep: 90 and -180 end at -90. The
    // closed Bezier has seven points, one start and three more for each of two pieces, and repeats
    // its first point at the end; the closed triangle lists each corner once.
    std::vector<Item> items = {
        {"line (0,0)-(3,4)", AddLine(0, 0, 3, 4)},
        {"short line, 0.05 long", AddLine(0, 0, 0.05f, 0)},
        {"line 2000 long", AddLine(0, 0, 2000, 0)},
        {"arc r 2, 0..90 deg", AddArc(0, 0, 2, 0, 90)},
        {"arc r 1, 90..-90 deg", AddArc(5, 0, 1, 90, -180)},
        {"circle r 0.075", AddCircle(0, 0, 0.075f)},
        {"circle r 1", AddCircle(0, 0, 1)},
        {"circle r 10", AddCircle(0, 0, 10)},
        {"elliptical arc 2 x 1", AddEllipse(0, 0, 2, 0, 0.5f, 0, pi / 2)},
        {"ellipse 4 x 1, tilted", AddFullEllipse(0, 0, 3, 3, 0.25f)},
        {"bezier, one piece", AddBezier({{0, 0}, {1, 2}, {2, 2}, {3, 0}}, false)},
        {"bezier, closed loop", AddBezier({{0, 0}, {1, 2}, {2, 2}, {3, 0}, {2, -2}, {1, -2}, {0, 0}}, true)},
        {"path, open L", AddPath({{0, 0}, {3, 0}, {3, 4}}, false)},
        {"path, closed triangle", AddPath({{0, 0}, {3, 0}, {3, 4}}, true)},
        {"point", AddPoint(1, 1)},
        {"text", AddText(1, 1, "Note")},
    };
    return items;
}

}  // namespace

// Exits with 0 only when the drawing noticed no misuse, the guards are intact and every source is
// drawn once; a refused or unchanged entity does not fail the run.
int main()
{
    standin::ResetDrawing();
    standin::ResetLog();
    const std::vector<Item> items = BuildDrawing();

    std::printf("EXPL with the default settings: %s, segment length %g, %s (tolerance %g)\n\n",
                ExplSettings.ByLength ? "by length" : "by number", ExplSettings.SegLength,
                ExplSettings.Reduce ? "obsolete nodes removed" : "all nodes kept", ExplSettings.Tolerance);
    std::printf("%-4s %-24s %-8s %-34s %6s %8s %7s %6s\n", "ent", "source", "kind", "result", "nodes", "SegTotal",
                "bytes", "closed");
    std::printf("%s\n", std::string(102, '-').c_str());

    for (const Item &item : items) {
        // The warnings accumulate over the whole run, so only growth past this count belongs to
        // this item.
        const std::size_t warningsBefore = standin::Warnings().size();
        const char *kind = standin::KindName(standin::KindOfEntity(item.id));
        const std::size_t sourceBytes = standin::RecordSize(item.id);
        ExplEntity(0, standin::Address(item.id));
        const int now = standin::InPlaceOf(item.id);

        // A different id in the source's place is the sign of a conversion; an unchanged or
        // refused source still stands in its own place.
        if (now != item.id) {
            const standin::PathView v = standin::ReadPath(now);
            const std::string result = "converted into path #" + std::to_string(now);
            std::printf("#%-3d %-24s %-8s %-34s %6u %8g %7zu %6s\n", item.id, item.what, kind, result.c_str(),
                        v.nodeCount, v.segTotal, standin::RecordSize(now), v.pathFlags & 0x80 ? "yes" : "no");
            continue;
        }
        std::string result;
        // The order matters: a warning decides first, then the kind, and too few nodes is what
        // remains by exclusion, not a count read from the entity.
        if (standin::Warnings().size() > warningsBefore)
            result = "refused: " + standin::Warnings().back();
        else if (!standin::IsEvaluable(standin::KindOfEntity(item.id)))
            result = "unchanged: not evaluable";
        else
            result = "unchanged: too few nodes";
        std::printf("#%-3d %-24s %-8s %-34s %6s %8s %7zu %6s\n", item.id, item.what, kind, result.c_str(), "-", "-",
                    sourceBytes, "-");
    }

    std::printf("\nlive entities:");
    for (int id : standin::LiveEntities())
        std::printf(" #%d", id);
    std::printf("\nevery source drawn once in its final state: ");
    bool drawnOnce = true;
    // Looks at the source and at every entity made from it: the one now in place must have a draw
    // count of 1, the others 0. If source 1 ends as entity 17, then 17 needs 1 and 1 needs 0. One
    // mismatch keeps drawnOnce false for the rest of the loop.
    for (const Item &item : items) {
        const int final = standin::InPlaceOf(item.id);
        for (int id = 1; id <= standin::EntityCount(); ++id)
            if (id == item.id || standin::SourceOf(id) == item.id)
                drawnOnce = drawnOnce && standin::DrawCount(id) == (id == final ? 1 : 0);
    }
    std::printf("%s\n", drawnOnce ? "yes" : "NO");
    std::printf("host calls: %zu (%d points, %d distances, %d resizes)\n", standin::CallLog().size(),
                standin::CalPtCalls(), standin::DistCalls(), standin::ResizeCalls());
    std::printf("misuse of the drawing: %zu, guards intact: %s\n", standin::Errors().size(),
                standin::GuardsIntact() ? "yes" : "NO");
    for (const std::string &e : standin::Errors())
        std::printf("  %s\n", e.c_str());
    return standin::Errors().empty() && standin::GuardsIntact() && drawnOnce ? 0 : 1;
}
