/*
 * Decodes UTF-8 strictly and turns arbitrary bytes into valid text. validUtf8 walks its input with
 * utf8CharacterAt, copying what decodes and substituting what does not.
 */
#include "transfer/utf8_text.hpp"

namespace tessaport {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD"; // U+FFFD

} // namespace

std::optional<Utf8Character> utf8CharacterAt(std::string_view text, std::size_t position)
{
    // Indexed by sequence length. C0 80 decodes to 0 in two bytes, below 0x80, so it is refused as
    // overlong.
    static constexpr char32_t smallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
    // The caller must keep position below text.size(); nothing checks it here.
    const auto lead = static_cast<unsigned char>(text[position]);
    std::size_t length = 0;
    char32_t codePoint = 0;
    if (lead < 0x80) {
        return Utf8Character{lead, 1};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (position + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[position + k]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < smallestOfLength[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return std::nullopt;
    }
    return Utf8Character{codePoint, length};
}

std::string validUtf8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (auto character = utf8CharacterAt(text, i)) {
            result.append(text.substr(i, character->length));
            i += character->length;
        } else {
            result.append(replacementCharacter);
            // Skips one byte only, so a character after a broken sequence survives: E2 82 41
            // becomes two replacements, then "A".
            ++i;
        }
    }
    return result;
}

} // namespace tessaport
