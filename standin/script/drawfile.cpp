// Loading the stand-in host's drawing file (saving it: drawfile_save.cpp),
// and the layer table both use. Reals go through
// std::to_chars and std::from_chars, which depend on no C library or
// locale, so every platform writes and reads the same text.
#include "standin/script/drawfile.h"

#include <charconv>
#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

#include "explode/path.h"
#include "standin/core/drawing.h"
#include "standin/core/geometry.h"
#include "standin/core/text.h"

namespace standin {
namespace {

// The layer names of the drawing last loaded; a name's index is the layer
// number its entities carry. Index 0 is the default layer "0".
std::vector<std::string> layerNames{"0"};

// Keeps every index at or below 65535, so LayerIndex's casts to the 16-bit layer number lose
// nothing.
constexpr std::size_t MaxLayers = 0x10000;
// the nodes or control points of one record: its 16-bit count
constexpr std::size_t MaxPoints = 0xFFFF;

// Gives 0 to 15, or -1 for a character that is no hex digit. Lower case is taken too, although
// EncodeLayer writes upper case.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes EncodeLayer: "a%20b" gives "a b". A '%' without two hex digits after it, as in "a%2",
// makes the whole word fail; other characters pass through as they are.
std::optional<std::string> DecodeLayer(const std::string &word)
{
    std::string name;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            name += word[i];
            continue;
        }
        // A digit beyond the end of the word counts as -1, so a cut-off escape and a wrong digit
        // fail by the same test.
        const int hi = i + 1 < word.size() ? HexDigit(word[i + 1]) : -1;
        const int lo = i + 2 < word.size() ? HexDigit(word[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        name += static_cast<char>(hi * 16 + lo);
        // Moves to the second digit; the loop's own increment then steps past it.
        i += 2;
    }
    return name;
}

// the whole word as an unsigned number of this type
template <class Unsigned>
std::optional<Unsigned> ParseUnsigned(const std::string &word)
{
    Unsigned v = 0;
    const char *first = word.data();
    const char *last = first + word.size();
    const auto [end, ec] = std::from_chars(first, last, v);
    // Both tests are needed: ec catches an empty word, a sign and a value too large for the type
    // (4294967296 as an id), while end catches trailing characters, as in "12x".
    if (ec != std::errc() || end != last)
        return std::nullopt;
    return v;
}

std::optional<std::uint32_t> ParseId(const std::string &word) { return ParseUnsigned<std::uint32_t>(word); }
std::optional<std::size_t> ParseCount(const std::string &word) { return ParseUnsigned<std::size_t>(word); }

// One line being read: its words and where the fault is, if any.
class LineReader {
public:
    // next_ is the first word not yet read. The readers move it only after a word is accepted, so
    // a fault message can still quote the word that failed.
    LineReader(std::vector<std::string> words, std::size_t first) : words_(std::move(words)), next_(first) {}

    std::optional<float> Real(const char *what)
    {
        if (next_ >= words_.size())
            return Fail(std::string("missing ") + what), std::nullopt;
        const auto v = ParseRealField(words_[next_]);
        if (!v)
            return Fail(std::string(what) + " \"" + words_[next_] + "\" is no real"), std::nullopt;
        ++next_;
        return v;
    }
    // the named reals, in order
    std::optional<std::vector<float>> Reals(std::initializer_list<const char *> names)
    {
        std::vector<float> values;
        for (const char *what : names) {
            const auto v = Real(what);
            if (!v)
                return std::nullopt;
            // Values keep the order of the names, which is how AddEntityOfLine picks them out by
            // index.
            values.push_back(*v);
        }
        return values;
    }
    // n points as x y pairs
    std::optional<std::vector<Vec2>> Points(std::size_t n)
    {
        std::vector<Vec2> points;
        for (std::size_t i = 0; i < n; ++i) {
            const auto x = Real("x");
            // y is read only once x has been, and the one test of y below covers a failure of
            // either.
            const auto y = x ? Real("y") : std::nullopt;
            if (!y)
                return std::nullopt;
            points.push_back({*x, *y});
        }
        return points;
    }
    std::optional<bool> Closed()
    {
        // The result has three states: true for "closed", false for "open", nullopt for a fault.
        // Callers must test the optional itself before the value in it.
        if (next_ < words_.size() && (words_[next_] == "open" || words_[next_] == "closed"))
            return words_[next_++] == "closed";
        return Fail("open or closed expected"), std::nullopt;
    }
    std::optional<std::size_t> Count()
    {
        if (next_ >= words_.size())
            return Fail("missing count"), std::nullopt;
        const auto n = ParseCount(words_[next_]);
        // ParseCount takes larger numbers, so 70000 parses and is refused here. This also bounds
        // the loop in Points.
        if (!n || *n > MaxPoints)
            return Fail("count \"" + words_[next_] + "\" is not from 0 to 65535"), std::nullopt;
        ++next_;
        return n;
    }
    bool End()
    {
        // Called after the last field and before the Add function, so that a line with surplus
        // words makes no entity.
        if (next_ < words_.size())
            return Fail("unexpected \"" + words_[next_] + "\""), false;
        return true;
    }
    void Fail(const std::string &why)
    {
        // Only the first fault is kept, so a later one cannot hide where the trouble began.
        if (fault_.empty())
            fault_ = why;
    }
    const std::string &Fault() const { return fault_; }

private:
    std::vector<std::string> words_;
    std::size_t next_;
    std::string fault_;
};

// The text of a text line: what follows the blank after its y, as it is.
std::string TextAfterWords(const std::string &line, std::size_t words)
{
    std::size_t at = 0;
    for (std::size_t w = 0; w < words; ++w) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            ++at;
    }
    // The scan stops on the blank after the last counted word, and just that one blank is dropped.
    // With five words, "text 7 0 1 2  hi" gives " hi", keeping the second blank; a line that ends
    // after y gives an empty text.
    return at < line.size() ? line.substr(at + 1) : std::string();
}

std::optional<std::uint16_t> LayerIndex(const std::string &name)
{
    // Searching first gives a repeated name its old index, and lets known names still be found
    // when the table is full. Only a new name can then fail.
    for (std::size_t i = 0; i < layerNames.size(); ++i)
        if (layerNames[i] == name)
            return static_cast<std::uint16_t>(i);
    if (layerNames.size() >= MaxLayers)
        return std::nullopt;
    layerNames.push_back(name);
    return static_cast<std::uint16_t>(layerNames.size() - 1);
}

Attributes AttributesOf(std::uint32_t id, std::uint16_t layer)
{
    Attributes a;
    a.tag = id;
    a.layer = layer;
    // as the drawing's own defaults: every header differs from the others'
    a.colour = static_cast<std::uint8_t>(id * 7);
    // Both casts keep the low byte, so large ids wrap: id 60 gives pen 260 - 256 = 4, and id 40
    // gives colour 280 - 256 = 24.
    a.pen = static_cast<std::uint8_t>(id + 200);
    return a;
}

// Makes the entity of one line; the fault, if any, in *why.
bool AddEntityOfLine(const std::string &line, const std::vector<std::string> &words, std::set<std::uint32_t> &ids,
                     std::string *why)
{
    // The caller must pass at least one word; ParseDrawing skips blank lines before it gets here.
    const std::string &kind = words[0];
    if (words.size() < 3) {
        *why = "a line needs a kind, an id and a layer";
        return false;
    }
    const auto id = ParseId(words[1]);
    if (!id) {
        *why = "id \"" + words[1] + "\" is no non-negative integer";
        return false;
    }
    // The set lives for the whole text, so an id must be unique among all lines and not just
    // within one kind or layer.
    if (!ids.insert(*id).second) {
        *why = "id " + words[1] + " is taken";
        return false;
    }
    const auto layerName = DecodeLayer(words[2]);
    if (!layerName || layerName->empty()) {
        *why = "layer \"" + words[2] + "\" is badly encoded";
        return false;
    }
    const auto layer = LayerIndex(*layerName);
    if (!layer) {
        *why = "more than 65536 layers";
        return false;
    }
    const Attributes attrs = AttributesOf(*id, *layer);
    // Fields start at word 3, after kind, id and layer.
    LineReader r(words, 3);
    // Stays false both when a field is faulty and when an Add function returns 0; the end of the
    // function tells the two apart by whether the reader holds a fault.
    bool made = false;
    if (kind == "line") {
        const auto v = r.Reals({"x1", "y1", "x2", "y2"});
        if (v && r.End())
            made = AddLine((*v)[0], (*v)[1], (*v)[2], (*v)[3], attrs) != 0;
    } else if (kind == "arc") {
        const auto v = r.Reals({"cx", "cy", "r", "start", "sweep"});
        if (v && r.End())
            made = AddArc((*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], attrs) != 0;
    } else if (kind == "circle") {
        const auto v = r.Reals({"cx", "cy", "r"});
        if (v && r.End())
            made = AddCircle((*v)[0], (*v)[1], (*v)[2], attrs) != 0;
    } else if (kind == "ellipse") {
        const auto v = r.Reals({"cx", "cy", "mx", "my", "ratio", "start", "end"});
        if (v && r.End())
            made = AddEllipse((*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5], (*v)[6], attrs) != 0;
    } else if (kind == "bezier") {
        const auto closed = r.Closed();
        const auto n = closed ? r.Count() : std::nullopt;
        // The first curve takes four points and each further one adds three, so 4, 7 and 10 pass.
        // 5 leaves 2 when divided by 3 and is refused; 1 leaves 1 and needs the separate lower
        // limit.
        if (n && (*n < 4 || *n % 3 != 1))
            r.Fail("a bezier needs 3k + 1 control points, k at least 1");
        // n still holds its value after the count was refused above, so the fault has to be asked
        // for as well.
        const auto points = n && r.Fault().empty() ? r.Points(*n) : std::nullopt;
        if (points && r.End())
            made = AddBezier(*points, *closed, attrs) != 0;
    } else if (kind == "path") {
        const auto closed = r.Closed();
        const auto segTotal = closed ? r.Real("segtotal") : std::nullopt;
        // A count of 0 is accepted here and gives an empty list of points, which is not a fault;
        // AddPath then decides.
        const auto n = segTotal ? r.Count() : std::nullopt;
        const auto points = n ? r.Points(*n) : std::nullopt;
        if (points && r.End())
            made = AddPath(*points, *closed, *segTotal, attrs) != 0;
    } else if (kind == "point") {
        const auto v = r.Reals({"x", "y"});
        if (v && r.End())
            made = AddPoint((*v)[0], (*v)[1], attrs) != 0;
    } else if (kind == "text") {
        const auto v = r.Reals({"x", "y"});
        // There is no End() here, because everything after the five words kind, id, layer, x and y
        // is free text that may hold blanks.
        if (v)
            made = AddText((*v)[0], (*v)[1], TextAfterWords(line, 5), attrs) != 0;
    } else {
        *why = "unknown kind \"" + kind + "\"";
        return false;
    }
    if (!made)
        *why = r.Fault().empty() ? "the drawing refused the entity" : r.Fault();
    return made;
}

}  // namespace

// The result can stand as the third word of a line, and DecodeLayer gives the name back: "my
// layer%" becomes "my%20layer%25".
std::string EncodeLayer(const std::string &name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string word;
    for (const char c : name) {
        // Where char is signed, bytes from 0x80 up would be negative, and the shift below would
        // index outside the hex digits.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || c == '%') {
            word += '%';
            word += hex[b >> 4];
            word += hex[b & 15];
        } else {
            word += c;
        }
    }
    return word;
}

// Nine significant digits tell any two different finite 32-bit floats apart, so a saved value
// reads back through ParseRealField as the same float.
std::string RealField(float value)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 9);
    // to_chars writes no terminating zero, so the string is built from the range up to end.
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

// The whole text must be used up: "1.5mm", a leading blank or a leading '+' gives nullopt, and so
// does a value outside the range of a float, such as "1e99".
std::optional<float> ParseRealField(const std::string &text)
{
    float v = 0;
    const char *first = text.data();
    const char *last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec != std::errc() || end != last)
        return std::nullopt;
    return v;
}

bool ParseDrawing(const std::string &text, const std::string &name, std::string *why)
{
    // The drawing and the layer table are reset together, because the layer numbers in the
    // entities are indices into this table. Starting with "0" in place gives that layer index 0
    // even if the text never names it.
    ResetDrawing();
    layerNames.assign(1, "0");
    std::istringstream in(text);
    std::string line;
    std::set<std::uint32_t> ids;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank lines and '#' lines are counted too, so the number in a message matches the line
        // in the file.
        ++number;
        // getline leaves the '\r' of a CRLF line end in place; it would otherwise become part of a
        // text entity.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> words = Words(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        std::string fault;
        if (!AddEntityOfLine(line, words, ids, &fault)) {
            if (why)
                *why = name + ":" + std::to_string(number) + ": " + fault;
            return false;
        }
    }
    return true;
}

// A file that cannot be opened returns before ParseDrawing, so the present drawing and layer table
// stay as they were.
bool LoadDrawing(const std::string &path, std::string *why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (why)
            *why = path + ": cannot be read";
        return false;
    }
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseDrawing(text, path, why);
}

// Gives 0 for a record too short to hold a tag. As 0 is also a valid id in a file, the result
// alone does not tell the two apart.
std::uint32_t IdOfEntity(int entity)
{
    const std::vector<std::uint8_t> rec = RecordBytes(entity);
    return rec.size() >= OffTag + 4 ? ReadU32(rec.data(), OffTag) : 0;
}

std::string LayerOfEntity(int entity)
{
    const std::vector<std::uint8_t> rec = RecordBytes(entity);
    // An empty name means there is no layer number to read; a number without a table entry gives
    // digits from LayerName instead.
    if (rec.size() < OffLayer + 2)
        return {};
    return LayerName(ReadU16(rec.data(), OffLayer));
}

std::string LayerName(std::uint16_t layer)
{
    return layer < layerNames.size() ? layerNames[layer] : std::to_string(layer);
}

int LiveEntityOfId(std::uint32_t id)
{
    // A path can carry the id of its source, so several entities may match; the first in the order
    // of LiveEntities is returned.
    for (const int entity : LiveEntities())
        if (IdOfEntity(entity) == id)
            return entity;
    return 0;
}

}  // namespace standin
