// The two dialog templates, read from the compiled resources of the build
// (the bytes that also go into the DLL), property by property and control
// by control.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "standin/native/resfile.h"

namespace {

using standin::ControlKind;
using standin::DialogTemplate;

// Reads the .res file at EXPLODE_RES_FILE, finds the dialog by its resource name and parses its
// bytes. It returns a value, and gtest's ASSERT macros work only in void functions, so each step
// records a failure with EXPECT and then returns an empty DialogTemplate. The caller's own checks
// then run against that empty template instead of through a null entry.
DialogTemplate LoadTemplate(const std::string &name)
{
    std::string why;
    const auto entries = standin::ReadResFile(EXPLODE_RES_FILE, &why);
    EXPECT_TRUE(entries) << why;
    if (!entries)
        return {};
    const standin::ResEntry *entry = standin::FindResource(*entries, standin::ResTypeDialog, name);
    EXPECT_NE(entry, nullptr) << name << " is not among the resources";
    if (!entry)
        return {};
    const auto parsed = standin::ParseDialogEx(entry->data, &why);
    EXPECT_TRUE(parsed) << name << ": " << why;
    return parsed ? *parsed : DialogTemplate{};
}

struct TemplateRow {
    const char *name;
    const char *title;
    std::int16_t cx, cy;
};

// The order matters: EveryByteOfBothTemplates pairs these rows by index with its own list of
// control tables.
const TemplateRow templates[] = {
    // name             title              cx   cy
    {"IDD_DLGEXPL", "Explode options", 192, 130},
    {"IDD_DLGSABOUT", "About Explode", 220, 126},
};

TEST(Templates, PropertiesOfBothDialogs)
{
    for (const auto &row : templates) {
        SCOPED_TRACE(row.name);
        const DialogTemplate t = LoadTemplate(row.name);
        EXPECT_EQ(t.dlgVer, 1);
        EXPECT_EQ(t.signature, 0xFFFF);
        EXPECT_EQ(t.title, row.title);
        EXPECT_EQ(t.x, 0);
        EXPECT_EQ(t.y, 0);
        EXPECT_EQ(t.cx, row.cx);
        EXPECT_EQ(t.cy, row.cy);
        // Bit 0x40 is DS_SETFONT, which makes the font fields follow the title. The style in
        // TwoControlTemplate, 0x80C80080, lacks that bit, and there hasFont must be false.
        EXPECT_EQ(t.style, 0x80C800C0u);
        EXPECT_EQ(t.exStyle, 0u);
        EXPECT_EQ(t.helpId, 0u);
        // A template without a menu holds a single zero word in that place, which reads as ordinal
        // 0; the window class below works the same way.
        EXPECT_TRUE(t.menu.isOrdinal && t.menu.ordinal == 0) << "a menu: " << t.menu.text;
        EXPECT_TRUE(t.windowClass.isOrdinal && t.windowClass.ordinal == 0) << "a class: " << t.windowClass.text;
        EXPECT_TRUE(t.hasFont);
        EXPECT_EQ(t.typeface, "MS Sans Serif");
        EXPECT_EQ(t.pointSize, 8);
        EXPECT_EQ(t.weight, 0);
        EXPECT_EQ(t.italic, 0);
        EXPECT_EQ(t.charset, 1);
    }
}

// One expected control, with its position and size in dialog units. The style is the full stored
// value, including the child and visible bits 0x50000000.
struct ControlRow {
    std::int32_t id;
    ControlKind kind;
    const char *text;
    std::int16_t x, y, cx, cy;
    std::uint32_t style;
    std::uint32_t exStyle;
};

constexpr auto Button = ControlKind::Button;
constexpr auto Edit = ControlKind::Edit;
constexpr auto Static = ControlKind::Static;
constexpr auto ListBox = ControlKind::ListBox;

// The predefined class ordinal of each kind, as a template carries it
// after 0xFFFF.
std::uint16_t ClassOrdinal(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Button: return 0x80;
    case ControlKind::Edit: return 0x81;
    case ControlKind::Static: return 0x82;
    case ControlKind::ListBox: return 0x83;
    default: return 0;
    }
}

// Rows stand in template order, because controls are compared by index and Windows takes tab order
// and groups from it. WS_GROUP (0x20000) opens a group: 1030 with 0x50030009 starts one, 1031 with
// 0x50000009 stays in it, and the "Number:" label with 0x50020000 starts the next. Moving a row or
// losing that bit would change which radio buttons exclude each other.
const std::vector<ControlRow> optionsControls = {
    // id   kind     text                     x    y    cx  cy  style       exStyle
    {-1, Button, "Explode by", 7, 7, 107, 46, 0x50000007, 0},
    {1030, Button, "Number of segments", 15, 20, 81, 10, 0x50030009, 0},
    {1031, Button, "Length of Segments", 15, 35, 79, 10, 0x50000009, 0},
    {-1, Button, "Segment", 121, 7, 64, 95, 0x50000007, 0},
    {-1, Static, "Number:", 132, 26, 28, 8, 0x50020000, 0},
    {1033, Edit, "", 132, 38, 40, 14, 0x50810080, 0x200},
    {-1, Static, "Length:", 132, 60, 25, 8, 0x50020000, 0},
    {1032, Edit, "", 132, 72, 40, 14, 0x50810080, 0x200},
    {-1, Button, "Reduction", 7, 59, 107, 43, 0x50000007, 0},
    {1034, Button, "Remove obsolete nodes", 15, 69, 89, 10, 0x50010003, 0},
    {-1, Static, "Tolerance:", 16, 83, 35, 8, 0x50020000, 0},
    {1035, Edit, "", 65, 82, 40, 14, 0x50810080, 0x200},
    {2, Button, "Cancel", 73, 109, 50, 14, 0x50010000, 0},
    {1, Button, "OK", 135, 109, 50, 14, 0x50010001, 0},
};

const std::vector<ControlRow> aboutControls = {
    // id   kind      text                 x    y    cx   cy  style       exStyle
    {1, Button, "OK", 163, 105, 50, 14, 0x50010001, 0},
    {2004, ListBox, "", 7, 16, 206, 86, 0x50A14100, 0x200},
    {-1, Static, "About the module:", 7, 7, 58, 8, 0x50020000, 0},
};

void ExpectControls(const DialogTemplate &t, const std::vector<ControlRow> &expected)
{
    // The loop indexes t.items by the expected count, so a different size has to end the
    // comparison here.
    ASSERT_EQ(t.items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ControlRow &want = expected[i];
        const standin::DialogItem &got = t.items[i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + " \"" + want.text + "\"");
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.Kind(), want.kind) << standin::KindName(got.Kind());
        // Kind() gives the same answer for a class stored by name, so the stored form is checked
        // separately.
        EXPECT_TRUE(got.windowClass.isOrdinal) << "class by name: " << got.windowClass.text;
        EXPECT_EQ(got.windowClass.ordinal, ClassOrdinal(want.kind));
        EXPECT_FALSE(got.title.isOrdinal);
        EXPECT_EQ(got.title.text, want.text);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ(got.style, want.style);
        EXPECT_EQ(got.exStyle, want.exStyle);
        EXPECT_EQ(got.helpId, 0u);
        EXPECT_TRUE(got.extra.empty());
    }
}

TEST(Templates, ControlsOfTheOptionsDialog) { ExpectControls(LoadTemplate("IDD_DLGEXPL"), optionsControls); }

TEST(Templates, ControlsOfTheAboutBox) { ExpectControls(LoadTemplate("IDD_DLGSABOUT"), aboutControls); }

// Templates may carry a control's class as the predefined ordinal, as ours
// do, or as its name: the stand-in must read both as the same kinds.
class TemplateBytes {
public:
    // Appends the low byte first whatever the host's byte order, so 0xABCD becomes CD AB.
    // Returning the object lets calls be chained in the order of the fields.
    TemplateBytes &U16(std::uint16_t v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    TemplateBytes &U8(std::uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    // The low word goes first: 0x80C80080 becomes 80 00 C8 80.
    TemplateBytes &U32(std::uint32_t v) { return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16)); }
    // Widens each char to one 16-bit unit and adds a zero terminator. The cast to unsigned keeps a
    // char above 0x7F from being sign-extended.
    TemplateBytes &Text(const char *s)
    {
        while (*s)
            U16(static_cast<std::uint8_t>(*s++));
        return U16(0);
    }
    // Pads to a multiple of 4 counted from the start of bytes, so the buffer must hold the
    // template from its first byte.
    TemplateBytes &Align()
    {
        while (bytes.size() % 4)
            bytes.push_back(0);
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

// A template without a font and with two controls, the classes given as
// the ordinal form or the name form.
std::vector<std::uint8_t> TwoControlTemplate(bool ordinalClasses)
{
    TemplateBytes b;
    // The last word is the number of controls and must match those appended below.
    b.U16(1).U16(0xFFFF).U32(0).U32(0).U32(0x80C80080).U16(2);
    b.U16(0).U16(0).U16(100).U16(50);
    b.U16(0).U16(0).Text("T");
    // The header and title take 34 bytes, so this pads to 36. A control then starts with help id,
    // extended style and style, followed by its rectangle and a 32-bit id.
    b.Align().U32(0).U32(0).U32(0x50010003).U16(1).U16(2).U16(30).U16(10).U32(7);
    if (ordinalClasses)
        b.U16(0xFFFF).U16(0x80);
    else
        b.Text("button");
    // The zero word is the length of the creation data. With ordinals the control ends at byte 74
    // and needs two bytes of padding; with names it ends at 84 and needs none.
    b.Text("Box").U16(0);
    b.Align().U32(0).U32(0).U32(0x50810080).U16(1).U16(20).U16(30).U16(10).U32(8);
    if (ordinalClasses)
        b.U16(0xFFFF).U16(0x81);
    else
        b.Text("Edit");
    // This title is an ordinal, 5, instead of text. Two bytes of creation data follow, and they
    // end the template.
    b.U16(0xFFFF).U16(5).U16(2).U16(0xABCD);
    return b.bytes;
}

// The names are written "button" and "Edit", so a reader that matched only the exact spelling
// "Button" would fail the second pass.
TEST(Templates, ClassOrdinalsAndNamesReadAsTheSameKinds)
{
    for (const bool ordinal : {true, false}) {
        SCOPED_TRACE(ordinal ? "ordinal classes" : "class names");
        std::string why;
        const auto t = standin::ParseDialogEx(TwoControlTemplate(ordinal), &why);
        ASSERT_TRUE(t) << why;
        EXPECT_FALSE(t->hasFont);
        EXPECT_EQ(t->title, "T");
        ASSERT_EQ(t->items.size(), 2u);
        EXPECT_EQ(t->items[0].Kind(), ControlKind::Button);
        EXPECT_EQ(t->items[0].title.text, "Box");
        EXPECT_EQ(t->items[1].Kind(), ControlKind::Edit);
        EXPECT_TRUE(t->items[1].title.isOrdinal);
        EXPECT_EQ(t->items[1].title.ordinal, 5);
        EXPECT_EQ(t->items[1].extra, (std::vector<std::uint8_t>{0xCD, 0xAB}));
    }
}

// The whole template, byte for byte, as the table of each dialog gives it:
// the extended header, no menu, the standard dialog class, the title, the
// font, then each control on a 4-byte boundary with its class as 0xFFFF
// and the predefined ordinal, its text, and no creation data.
std::vector<std::uint8_t> ExpectedTemplate(const TemplateRow &d, const std::vector<ControlRow> &controls)
{
    TemplateBytes b;
    b.U16(1).U16(0xFFFF).U32(0).U32(0).U32(0x80C800C0).U16(static_cast<std::uint16_t>(controls.size()));
    b.U16(0).U16(0).U16(static_cast<std::uint16_t>(d.cx)).U16(static_cast<std::uint16_t>(d.cy));
    b.U16(0).U16(0).Text(d.title);
    // Point size, weight, italic, charset and typeface, in the order the extended format stores
    // them.
    b.U16(8).U16(0).U8(0).U8(1).Text("MS Sans Serif");
    for (const ControlRow &c : controls) {
        b.Align().U32(0).U32(c.exStyle).U32(c.style);
        b.U16(static_cast<std::uint16_t>(c.x)).U16(static_cast<std::uint16_t>(c.y));
        b.U16(static_cast<std::uint16_t>(c.cx)).U16(static_cast<std::uint16_t>(c.cy));
        // An id of -1 is written as 0xFFFFFFFF, since the extended format has 32-bit ids.
        b.U32(static_cast<std::uint32_t>(c.id)).U16(0xFFFF).U16(ClassOrdinal(c.kind)).Text(c.text).U16(0);
    }
    return b.bytes;
}

TEST(Templates, EveryByteOfBothTemplates)
{
    const std::vector<ControlRow> *controls[] = {&optionsControls, &aboutControls};
    for (std::size_t k = 0; k < 2; ++k) {
        const TemplateRow &row = templates[k];
        SCOPED_TRACE(row.name);
        std::string why;
        const auto entries = standin::ReadResFile(EXPLODE_RES_FILE, &why);
        ASSERT_TRUE(entries) << why;
        const standin::ResEntry *entry = standin::FindResource(*entries, standin::ResTypeDialog, row.name);
        ASSERT_NE(entry, nullptr);
        const std::vector<std::uint8_t> want = ExpectedTemplate(row, *controls[k]);
        // Equal sizes make the indexing below valid and also rule out extra bytes after the last
        // control.
        ASSERT_EQ(entry->data.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(entry->data[i], want[i]) << "byte " << i;
    }
}

TEST(Templates, ATemplateCutShortIsRefused)
{
    const std::vector<std::uint8_t> whole = TwoControlTemplate(false);
    // The name form is 126 bytes long. Three bytes end inside the signature, 20 end after the x
    // position, and 125 lose only the last byte of creation data, so even a cut at the very end
    // must be noticed.
    for (const std::size_t keep : {std::size_t{3}, std::size_t{20}, whole.size() - 1}) {
        SCOPED_TRACE("first " + std::to_string(keep) + " bytes");
        std::string why;
        EXPECT_FALSE(standin::ParseDialogEx({whole.begin(), whole.begin() + keep}, &why));
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
