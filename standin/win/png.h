// A PNG writer without a compression library: the image data goes into
// stored (uncompressed) deflate blocks, with the CRC-32 of every chunk and
// the Adler-32 of the zlib stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin::win {

// The PNG file of an 8-bit RGB image: `rgb` holds height rows of width * 3
// bytes, the top row first.
std::vector<std::uint8_t> EncodePng(int width, int height, const std::vector<std::uint8_t> &rgb);
// Writes EncodePng's bytes to the file; false when it cannot be written.
bool WritePng(const std::string &path, int width, int height, const std::vector<std::uint8_t> &rgb);

}  // namespace standin::win
