// The stand-in host's drawing file (docs/drawing-format.md): one entity a
// line, "<kind> <id> <layer> <fields...>", reals as 32-bit floats written
// with nine significant digits.
//
// Loading replaces the drawing (ResetDrawing) and makes one entity per line
// with the drawing's Add functions. The id goes into the entity's tag and
// the layer, by its index in the file's layer table, into its layer number:
// both are header bytes that a path made from the entity keeps, so a saved
// path carries the id and layer of its source. Layer "0" has index 0; the
// other names get 1, 2, ... in the order they first appear.
//
// Saving writes the live entities in drawing order, each from its record's
// bytes; the text is the same on every platform, byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace standin {

// Replaces the drawing by the entities of the text; false with the reason
// ("<name>:<line>: ...") in *why, the drawing then holding the entities of
// the lines before the faulty one.
bool ParseDrawing(const std::string &text, const std::string &name, std::string *why);
// Reads the file and parses it.
bool LoadDrawing(const std::string &path, std::string *why);

// The live entities in the file's form; an entity whose record cannot be
// written (unknown type, geometry cut short) makes *why name it and is left
// out.
std::string DrawingText(std::string *why = nullptr);
// Writes DrawingText() to the file ('\n' line ends on every platform).
bool SaveDrawing(const std::string &path, std::string *why);

// The file id and layer name of an entity, read from its header.
std::uint32_t IdOfEntity(int entity);
std::string LayerOfEntity(int entity);
// The name of the layer of this index in the layer table of the drawing
// last loaded; a number the table lacks as its digits.
std::string LayerName(std::uint16_t layer);
// Blanks, control characters, '%' and bytes above 0x7E as %XX, so that the
// name is one word of printable characters.
std::string EncodeLayer(const std::string &name);
// The live entity that carries this id; 0 when none does.
int LiveEntityOfId(std::uint32_t id);

// Nine significant digits, as the file writes a real ("0.200000003").
std::string RealField(float value);
// A real field read back; nullopt for text that is no number.
std::optional<float> ParseRealField(const std::string &text);

}  // namespace standin
