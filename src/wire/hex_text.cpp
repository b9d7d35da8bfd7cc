/*
 * Spells each byte as two characters, high half first, so the byte 0x3f becomes "3f", and a size
 * of zero gives an empty string.
 */
#include "wire/hex_text.hpp"

#include <string_view>

namespace tessaport {

std::string lowerHex(const std::uint8_t* data, std::size_t size)
{
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0x0f];
    }
    return hex;
}

} // namespace tessaport
