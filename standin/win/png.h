// A PNG writer without a compression library: the image data goes into
// stored (uncompressed) deflate blocks, with the CRC-32 of every chunk and
// the Adler-32 of the zlib stream; and pictures of windows with it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace standin::win {

// The PNG file of an 8-bit RGB image: `rgb` holds height rows of width * 3
// bytes, the top row first.
std::vector<std::uint8_t> EncodePng(int width, int height, const std::vector<std::uint8_t> &rgb);
// Writes EncodePng's bytes to the file; false when it cannot be written.
bool WritePng(const std::string &path, int width, int height, const std::vector<std::uint8_t> &rgb);
// A picture of the window as the screen shows it, its frame and caption
// drawn active, into a PNG file; false with the reason otherwise.
bool WriteWindowPng(HWND hwnd, const std::string &path, std::string *why);

}  // namespace standin::win
