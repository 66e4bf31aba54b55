// Reading compiled resources: the .res file that the resource compiler
// writes, and the extended dialog templates in it. The stand-in host builds
// the add-on's dialogs from these bytes, the same ones that go into the DLL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// A resource type or name, or a class, menu or title field of a template:
// either a 16-bit ordinal or a text.
struct ResId {
    bool isOrdinal = false;
    std::uint16_t ordinal = 0;
    std::string text;  // UTF-8, converted from the UTF-16 of the file
};

struct ResEntry {
    ResId type;
    ResId name;
    std::uint32_t dataVersion = 0;
    std::uint16_t memoryFlags = 0;
    std::uint16_t languageId = 0;
    std::uint32_t version = 0;
    std::uint32_t characteristics = 0;
    std::vector<std::uint8_t> data;
};

constexpr std::uint16_t ResTypeDialog = 5;

// Splits the bytes of a .res file into its entries; nullopt with a reason in
// *error when an entry runs past the end or its header is malformed.
std::optional<std::vector<ResEntry>> ParseResFile(const std::vector<std::uint8_t> &bytes,
                                                  std::string *error = nullptr);
// Reads and splits a .res file; nullopt when it cannot be read or parsed.
std::optional<std::vector<ResEntry>> ReadResFile(const std::string &path, std::string *error = nullptr);
// The resource of this type ordinal whose name is the given text, compared
// without regard to case (named resources are found that way); null if none.
const ResEntry *FindResource(const std::vector<ResEntry> &entries, std::uint16_t type, const std::string &name);

// What a control is, from its window class: the predefined ordinals 0x80 to
// 0x85, or their names in any case.
enum class ControlKind { Button, Edit, Static, ListBox, ScrollBar, ComboBox, Other };
ControlKind KindOfClass(const ResId &windowClass);
const char *KindName(ControlKind kind);

// The low four bits of a button's style say which kind of button it is.
enum class ButtonKind { Push, DefPush, CheckBox, AutoCheckBox, Radio, ThreeState, AutoThreeState, GroupBox,
                        UserButton, AutoRadio, Other };
ButtonKind ButtonKindOfStyle(std::uint32_t style);

struct DialogItem {
    std::uint32_t helpId = 0;
    std::uint32_t exStyle = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::int32_t id = 0;
    ResId windowClass;
    ResId title;
    std::vector<std::uint8_t> extra;

    ControlKind Kind() const { return KindOfClass(windowClass); }
};

struct DialogTemplate {
    std::uint16_t dlgVer = 0;
    std::uint16_t signature = 0;
    std::uint32_t helpId = 0;
    std::uint32_t exStyle = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    ResId menu;         // ordinal 0: none
    ResId windowClass;  // ordinal 0: the standard dialog class
    std::string title;
    bool hasFont = false;  // DS_SETFONT in style
    std::uint16_t pointSize = 0;
    std::uint16_t weight = 0;
    std::uint8_t italic = 0;
    std::uint8_t charset = 0;
    std::string typeface;
    std::vector<DialogItem> items;

    // the first item with this ID, or null
    const DialogItem *Item(std::int32_t id) const;
};

constexpr std::uint32_t StyleSetFont = 0x40;
constexpr std::uint32_t StyleGroup = 0x00020000;

// Parses an extended dialog template (version 1, signature 0xFFFF); nullopt
// with a reason in *error when it is of another kind or runs past its end.
std::optional<DialogTemplate> ParseDialogEx(const std::vector<std::uint8_t> &data, std::string *error = nullptr);

}  // namespace standin
