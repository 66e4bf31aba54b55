// Small text helpers of the stand-in host, as its call log, its faults and
// its printouts write values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// "0x" and eight upper-case hex digits.
std::string Hex(std::uint32_t v);
// The text in double quotes; a null text as null, without quotes.
std::string Quoted(const std::string &s);
std::string Quoted(const char *s);
// The words of a line: what stands between blanks and tabs.
std::vector<std::string> Words(const std::string &line);
// Two upper-case hex digits a byte, nothing between them.
std::string HexText(const std::vector<std::uint8_t> &bytes);

}  // namespace standin
