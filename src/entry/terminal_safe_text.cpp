/*
 * Copies text one character at a time, replacing what could steer a terminal with visible escapes.
 * A failed decode writes the current byte as hex, a control character is written as a byte or a
 * code point depending on its encoded length, and the rest is copied unchanged.
 */
#include "entry/terminal_safe_text.hpp"

#include "transfer/utf8_text.hpp"

#include <cstdio>

namespace tessaport {
namespace {

constexpr char32_t deleteCharacter = 0x7F;
constexpr char32_t lastC1Control = 0x9F;

bool isControl(char32_t character)
{
    if (character == U'\n' || character == U'\t') {
        return false;
    }
    // DEL at 0x7F adjoins the C1 range 0x80 to 0x9F, so one range test covers both.
    return character < 0x20 || (character >= deleteCharacter && character <= lastC1Control);
}

void appendByte(std::string& out, unsigned char byte)
{
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
}

void appendCodePoint(std::string& out, char32_t character)
{
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(character));
    out += escaped;
}

} // namespace

std::string terminalSafeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const auto character = utf8CharacterAt(text, position);
        if (!character) {
            appendByte(out, static_cast<unsigned char>(text[position]));
            // Only one byte is skipped, so decoding resumes at the very next one: the byte 0xFF
            // followed by "A" comes out as "\xffA".
            ++position;
            continue;
        }
        if (isControl(character->codePoint)) {
            // C0 controls and DEL are single bytes; the C1 range shows as its code point.
            if (character->length == 1) {
                appendByte(out, static_cast<unsigned char>(text[position]));
            } else {
                appendCodePoint(out, character->codePoint);
            }
        } else {
            out.append(text, position, character->length);
        }
        position += character->length;
    }
    return out;
}

} // namespace tessaport
