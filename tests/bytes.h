// The bytes of a record or of memory, for comparing byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fixture {

inline std::vector<std::uint8_t> BytesOf(const void *p, std::size_t n)
{
    const auto *b = static_cast<const std::uint8_t *>(p);
    return {b, b + n};
}

// every byte of the object, as it lies in memory
template <typename T>
std::vector<std::uint8_t> BytesOf(const T &object)
{
    return BytesOf(&object, sizeof object);
}

}  // namespace fixture
