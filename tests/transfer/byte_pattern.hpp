#pragma once

#include <cstddef>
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

} // namespace tessaport::test
