// The .res format: a run of entries, each a header (DataSize, HeaderSize,
// Type, Name, DWORD padding, DataVersion, MemoryFlags, LanguageId, Version,
// Characteristics) and then DataSize bytes, padded to a DWORD. A type, name
// or template field is either 0xFFFF and an ordinal, or a NUL-terminated
// UTF-16 text. All values are little-endian.
#include "standin/native/resfile.h"

#include <cctype>
#include <fstream>
#include <iterator>

namespace standin {
namespace {

// A bounded little-endian reader; the first read past the end sets failed
// and every later read gives 0, so a parser checks once at a convenient point.
class Reader {
public:
    // The start position is not checked here: it must not exceed size, because the bounds checks
    // below subtract pos_ from size_ in unsigned arithmetic. Reads and AlignDword keep that true
    // afterwards.
    Reader(const std::uint8_t *data, std::size_t size, std::size_t pos = 0) : data_(data), size_(size), pos_(pos) {}

    std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Take(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Take(4)); }
    std::int16_t I16() { return static_cast<std::int16_t>(U16()); }

    // NUL-terminated UTF-16 text, converted to UTF-8
    std::string Text()
    {
        std::string out;
        for (;;) {
            // A read past the end also gives 0, so a text without its NUL ends the loop too; the
            // caller gets what was read so far and must look at Failed().
            const std::uint32_t c = U16();
            if (failed_ || c == 0)
                return out;
            AppendUtf8(out, c);
        }
    }

    // an ordinal (0xFFFF then the number) or a text
    ResId Id()
    {
        ResId id;
        // Peeking leaves the position alone, so when the field is a text its first unit is still
        // there for Text(). With fewer than two bytes left the peek gives 0 and the read in Text()
        // sets failed_.
        if (Peek16() == 0xFFFF) {
            U16();
            id.isOrdinal = true;
            id.ordinal = U16();
        } else {
            id.text = Text();
        }
        return id;
    }

    // a class or menu field: 0 alone means none (ordinal 0)
    ResId OptionalId()
    {
        // Id() would turn a lone 0 into an empty text, so that case is taken first and becomes
        // ordinal 0. At the end of the data the peek is 0 as well, and the U16 below then records
        // the failure.
        if (Peek16() == 0) {
            U16();
            ResId none;
            none.isOrdinal = true;
            return none;
        }
        return Id();
    }

    std::vector<std::uint8_t> Bytes(std::size_t n)
    {
        // Comparing n with what is left, rather than pos_ + n with size_, cannot wrap around for a
        // huge n taken from the file. A zero n succeeds even at the very end.
        if (n > size_ - pos_ || failed_) {
            failed_ = true;
            return {};
        }
        std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

    // to the next multiple of four, counted from the start of the data
    void AlignDword()
    {
        // Adding 3 and clearing the low two bits rounds up: 13 becomes 16, and 16 stays 16.
        const std::size_t aligned = (pos_ + 3) & ~static_cast<std::size_t>(3);
        if (aligned > size_)
            failed_ = true;
        else
            pos_ = aligned;
    }

    std::size_t Pos() const { return pos_; }
    bool Failed() const { return failed_; }

private:
    // The one place where integers are consumed; n is at most 4, the width of the result. A read
    // that does not fit fails as a whole and leaves pos_ where it was.
    std::uint32_t Take(std::size_t n)
    {
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            return 0;
        }
        std::uint32_t v = 0;
        // The first byte is the lowest: 34 12 gives 0x34 | 0x12 << 8 = 0x1234, whatever the byte
        // order of the host.
        for (std::size_t i = 0; i < n; ++i)
            v |= static_cast<std::uint32_t>(data_[pos_ + i]) << (8 * i);
        pos_ += n;
        return v;
    }

    // Never sets failed_; running short is left for the read that follows to report.
    std::uint16_t Peek16() const
    {
        if (failed_ || size_ - pos_ < 2)
            return 0;
        return static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    }

    // c is one 16-bit unit, so three bytes are enough. For example 0x20AC takes the last branch
    // and gives E2 82 AC.
    static void AppendUtf8(std::string &out, std::uint32_t c)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_;
    bool failed_ = false;
};

// Callers may pass null when they do not want the reason.
void SetError(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

// Folds case byte by byte. The cast to unsigned char is needed because toupper is undefined for
// negative values other than EOF, which bytes of non-ASCII UTF-8 would be where char is signed.
bool EqualNoCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Each round puts a new Reader at the start of an entry and moves pos past its data. The result is
// all or nothing: one bad entry discards those already split. Empty input gives an empty list, not
// an error.
std::optional<std::vector<ResEntry>> ParseResFile(const std::vector<std::uint8_t> &bytes, std::string *error)
{
    std::vector<ResEntry> entries;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        Reader r(bytes.data(), bytes.size(), pos);
        const std::uint32_t dataSize = r.U32();
        const std::uint32_t headerSize = r.U32();
        ResEntry e;
        e.type = r.Id();
        e.name = r.Id();
        r.AlignDword();
        e.dataVersion = r.U32();
        e.memoryFlags = r.U16();
        e.languageId = r.U16();
        e.version = r.U32();
        e.characteristics = r.U32();
        // Must come before the HeaderSize check, since after a failed read the position no longer
        // says how long the header is.
        if (r.Failed()) {
            SetError(error, "entry at " + std::to_string(pos) + ": header runs past the end");
            return std::nullopt;
        }
        // HeaderSize counts from the entry's start, with both size fields and the padding. With
        // two ordinals that is 8 + 4 + 4 + 0 + 16 = 32.
        if (r.Pos() - pos != headerSize) {
            SetError(error, "entry at " + std::to_string(pos) + ": HeaderSize " + std::to_string(headerSize) +
                                " but the header takes " + std::to_string(r.Pos() - pos));
            return std::nullopt;
        }
        e.data = r.Bytes(dataSize);
        if (r.Failed()) {
            SetError(error, "entry at " + std::to_string(pos) + ": data runs past the end");
            return std::nullopt;
        }
        pos = r.Pos();
        // Rounded outside the Reader, so a last entry without its padding is accepted: data ending
        // at 45 in a file of 45 bytes gives 48, which just ends the loop.
        pos = (pos + 3) & ~static_cast<std::size_t>(3);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::optional<std::vector<ResEntry>> ReadResFile(const std::string &path, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetError(error, "cannot open " + path);
        return std::nullopt;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseResFile(bytes, error);
}

const ResEntry *FindResource(const std::vector<ResEntry> &entries, std::uint16_t type, const std::string &name)
{
    // The first match wins, and entries named by an ordinal are passed over. The pointer refers
    // into the caller's vector and lasts only as long as that element stays in place.
    for (const auto &e : entries)
        if (e.type.isOrdinal && e.type.ordinal == type && !e.name.isOrdinal && EqualNoCase(e.name.text, name))
            return &e;
    return nullptr;
}

ControlKind KindOfClass(const ResId &windowClass)
{
    struct Predefined {
        std::uint16_t ordinal;
        const char *name;
        ControlKind kind;
    };
    static const Predefined predefined[] = {
        {0x80, "BUTTON", ControlKind::Button},       {0x81, "EDIT", ControlKind::Edit},
        {0x82, "STATIC", ControlKind::Static},       {0x83, "LISTBOX", ControlKind::ListBox},
        {0x84, "SCROLLBAR", ControlKind::ScrollBar}, {0x85, "COMBOBOX", ControlKind::ComboBox},
    };
    // An ordinal is compared only with ordinals and a text only with names, so ordinal 0x81 and
    // the text "Edit" both give Edit.
    for (const auto &p : predefined)
        if (windowClass.isOrdinal ? windowClass.ordinal == p.ordinal : EqualNoCase(windowClass.text, p.name))
            return p.kind;
    return ControlKind::Other;
}

const char *KindName(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Button: return "button";
    case ControlKind::Edit: return "edit";
    case ControlKind::Static: return "static";
    case ControlKind::ListBox: return "list box";
    case ControlKind::ScrollBar: return "scroll bar";
    case ControlKind::ComboBox: return "combo box";
    case ControlKind::Other: break;
    }
    return "other";
}

ButtonKind ButtonKindOfStyle(std::uint32_t style)
{
    // The other style bits are masked off: 0x50010003 leaves 3, an AutoCheckBox. The values 0xA to
    // 0xF fall to Other.
    switch (style & 0x0F) {
    case 0x0: return ButtonKind::Push;
    case 0x1: return ButtonKind::DefPush;
    case 0x2: return ButtonKind::CheckBox;
    case 0x3: return ButtonKind::AutoCheckBox;
    case 0x4: return ButtonKind::Radio;
    case 0x5: return ButtonKind::ThreeState;
    case 0x6: return ButtonKind::AutoThreeState;
    case 0x7: return ButtonKind::GroupBox;
    case 0x8: return ButtonKind::UserButton;
    case 0x9: return ButtonKind::AutoRadio;
    default: return ButtonKind::Other;
    }
}

const DialogItem *DialogTemplate::Item(std::int32_t id) const
{
    for (const auto &item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}

std::optional<DialogTemplate> ParseDialogEx(const std::vector<std::uint8_t> &data, std::string *error)
{
    Reader r(data.data(), data.size());
    DialogTemplate t;
    t.dlgVer = r.U16();
    t.signature = r.U16();
    // Failed() is tested too, so data shorter than four bytes is refused here.
    if (r.Failed() || t.dlgVer != 1 || t.signature != 0xFFFF) {
        SetError(error, "not an extended dialog template");
        return std::nullopt;
    }
    t.helpId = r.U32();
    t.exStyle = r.U32();
    t.style = r.U32();
    const std::uint16_t count = r.U16();
    t.x = r.I16();
    t.y = r.I16();
    t.cx = r.I16();
    t.cy = r.I16();
    t.menu = r.OptionalId();
    t.windowClass = r.OptionalId();
    t.title = r.Text();
    // The font fields exist only when this bit is set; reading them without it would consume the
    // bytes of the first control.
    if (t.style & StyleSetFont) {
        t.hasFont = true;
        t.pointSize = r.U16();
        t.weight = r.U16();
        t.italic = r.U8();
        t.charset = r.U8();
        t.typeface = r.Text();
    }
    // Checked before the loop so that a short header is not blamed on control 1.
    if (r.Failed()) {
        SetError(error, "template header runs past the end");
        return std::nullopt;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        // Aligned before each control rather than after it, so the last one needs no padding
        // behind it.
        r.AlignDword();
        DialogItem item;
        item.helpId = r.U32();
        item.exStyle = r.U32();
        item.style = r.U32();
        item.x = r.I16();
        item.y = r.I16();
        item.cx = r.I16();
        item.cy = r.I16();
        item.id = static_cast<std::int32_t>(r.U32());
        // Id() and not OptionalId(), so an empty title comes out as an empty text and not as
        // ordinal 0.
        item.windowClass = r.Id();
        item.title = r.Id();
        const std::uint16_t extraCount = r.U16();
        // The count is in bytes; zero leaves extra empty and moves nothing.
        item.extra = r.Bytes(extraCount);
        if (r.Failed()) {
            SetError(error, "control " + std::to_string(i + 1) + " runs past the end");
            return std::nullopt;
        }
        t.items.push_back(std::move(item));
    }
    return t;
}

}  // namespace standin
