#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace tessaport::test {

// Bytes that differ from one position to the next and do not repeat every
// 256 bytes, so a misplaced block shows.
inline std::string bytePattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
    }
    return bytes;
}

// Bytes no compression or pattern can shorten, the same for the same seed.
inline std::string randomContent(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for (auto& byte : content)
        byte = static_cast<char>(random() & 0xff);
    return content;
}

} // namespace tessaport::test
