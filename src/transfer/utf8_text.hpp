#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

struct Utf8Character {
    char32_t codePoint = 0;
    std::size_t length = 0; // in bytes
};

// The character that starts at `position`, or nullopt when the byte there begins no valid
// UTF-8 sequence (a stray continuation byte, a cut sequence, an overlong form, a surrogate,
// a value beyond U+10FFFF).
std::optional<Utf8Character> utf8CharacterAt(std::string_view text, std::size_t position);

// The text with every byte that is not part of a valid sequence replaced by U+FFFD. File
// names on a Linux disk are bytes; ids on the wire and names on screen must be UTF-8.
std::string validUtf8(std::string_view text);

} // namespace tessaport
