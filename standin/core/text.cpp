/*
 * Gives numbers, texts and bytes one fixed spelling each and splits lines into words; the
 * functions keep no state, so they can be called in any order.
 */
#include "standin/core/text.h"

#include <cstdio>

namespace standin {

std::string Hex(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

// The null test comes first: building a std::string from a null pointer is undefined.
std::string Quoted(const char *s) { return s ? Quoted(std::string(s)) : std::string("null"); }

std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        // Trailing blanks leave end equal to at, which must not add an empty word.
        if (end > at)
            words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

std::string HexText(const std::vector<std::uint8_t> &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (const std::uint8_t b : bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

}  // namespace standin
