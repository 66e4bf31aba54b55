// Saving the stand-in host's drawing file: the live entities in drawing
// order, each line from its record's bytes, the same text on every platform.
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "explode/path.h"
#include "standin/core/drawing.h"
#include "standin/core/geometry.h"
#include "standin/script/drawfile.h"

namespace standin {
namespace {

// Reads n consecutive four-byte reals without checking the length, so callers must first make sure
// the record reaches first + 4 * n. From byte 42 with n = 2 it reads at 42 and 46.
std::vector<float> Reals(const std::vector<std::uint8_t> &rec, std::size_t first, std::size_t n)
{
    std::vector<float> v;
    for (std::size_t i = 0; i < n; ++i)
        v.push_back(ReadF32(rec.data(), first + 4 * i));
    return v;
}

void AppendReals(std::string &line, const std::vector<float> &values)
{
    // The blank goes before each value, so the line has no trailing blank.
    for (const float v : values)
        line += ' ' + RealField(v);
}

// The file line of an entity from its record; empty with *why set when the
// record cannot be written.
std::string LineOfEntity(int entity, std::string *why)
{
    const std::vector<std::uint8_t> rec = RecordBytes(entity);
    const std::string name = "entity #" + std::to_string(entity);
    // Must come before the tag, layer, flags and count are read, since all of these lie in the
    // header.
    if (rec.size() < HeaderSize) {
        *why = name + ": record of " + std::to_string(rec.size()) + " bytes has no whole header";
        return {};
    }
    const Kind kind = KindOf(rec.data(), rec.size());
    std::string line = std::string(KindName(kind)) + ' ' + std::to_string(ReadU32(rec.data(), OffTag)) + ' ';
    line += EncodeLayer(LayerName(ReadU16(rec.data(), OffLayer)));

    // fixed geometry: this many reals from byte 42
    std::size_t fixed = 0;
    // The numbers match the reals AddEntityOfLine reads for each kind, so a change here needs the
    // same change there. Path and Bezier carry their own count and are handled separately below.
    switch (kind) {
    case Kind::Line: fixed = 4; break;
    case Kind::Arc: fixed = 5; break;
    case Kind::Circle: fixed = 3; break;
    case Kind::Ellipse: fixed = 7; break;
    case Kind::Point: fixed = 2; break;
    case Kind::Text: fixed = 2; break;
    case Kind::Path:
    case Kind::Bezier: break;
    default:
        *why = name + ": EntType " + std::to_string(rec[OffEntType]) + " is no kind of the file";
        return {};
    }
    if (kind == Kind::Path || kind == Kind::Bezier) {
        const std::size_t count = ReadU16(rec.data(), OffCount);
        // A node is two four-byte reals. With 20 bytes after the header 2 nodes fit, so a count of
        // 3 is refused before anything is read past the end.
        const std::size_t fits = (rec.size() - HeaderSize) / 8;
        if (count > fits) {
            *why = name + ": " + std::to_string(count) + " nodes in a record with room for " + std::to_string(fits);
            return {};
        }
        line += (rec[OffFlags] & FlagClosed) ? " closed" : " open";
        // Only a path has this field, and it stands between open/closed and the count, where the
        // loader expects it.
        if (kind == Kind::Path)
            line += ' ' + RealField(ReadF32(rec.data(), offsetof(PathEntity, SegTotal)));
        line += ' ' + std::to_string(count);
        AppendReals(line, Reals(rec, HeaderSize, 2 * count));
        return line;
    }
    // A text needs one byte more than its two reals, so at least HeaderSize + 9; a line needs
    // HeaderSize + 16.
    const std::size_t need = HeaderSize + 4 * fixed + (kind == Kind::Text ? 1 : 0);
    if (rec.size() < need) {
        *why = name + ": record of " + std::to_string(rec.size()) + " bytes is too short for a " + KindName(kind);
        return {};
    }
    AppendReals(line, Reals(rec, HeaderSize, fixed));
    if (kind == Kind::Text) {
        std::string text;
        // The characters follow x and y and end at a zero byte or at the end of the record,
        // whichever comes first.
        for (std::size_t i = HeaderSize + 8; i < rec.size() && rec[i] != 0; ++i)
            text += static_cast<char>(rec[i]);
        // An empty text adds no blank, and TextAfterWords reads such a line back as an empty text.
        if (!text.empty())
            line += ' ' + text;
    }
    return line;
}

}  // namespace

std::string DrawingText(std::string *why)
{
    std::string text;
    for (const int entity : LiveEntities()) {
        std::string fault;
        const std::string line = LineOfEntity(entity, &fault);
        // Emptiness can serve as the failure sign because a line that was written has at least its
        // kind and id.
        if (line.empty()) {
            // Only the first fault is reported, and only if the caller's string starts out empty.
            if (why && why->empty())
                *why = fault;
            continue;
        }
        text += line + '\n';
    }
    return text;
}

bool SaveDrawing(const std::string &path, std::string *why)
{
    std::string fault;
    const std::string text = DrawingText(&fault);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the test below also sees a write that fails only at that
    // point.
    out.close();
    if (!out) {
        if (why)
            *why = path + ": cannot be written";
        return false;
    }
    // By now the file is written with the entities that could be saved; false tells the caller
    // that at least one was left out.
    if (!fault.empty()) {
        if (why)
            *why = fault;
        return false;
    }
    return true;
}

}  // namespace standin
