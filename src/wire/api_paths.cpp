/*
 * Builds the path that joins a code and recognises such paths. Building escapes the code into one
 * segment; recognising returns a view into the caller's path, still escaped, which must not
 * outlive it.
 */
#include "wire/api_paths.hpp"

#include <cctype>

namespace tessaport {
namespace {

std::string pathSegment(std::string_view text)
{
    static constexpr std::string_view hexDigits = "0123456789ABCDEF";
    std::string encoded;
    // As unsigned char, bytes above 127 are valid arguments for isalnum and give table indexes
    // from 0 to 15. A slash, 0x2F, becomes %2F.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hexDigits[c >> 4];
            encoded += hexDigits[c & 0xf];
        }
    }
    // Dots need no escaping elsewhere, but a segment of one or two dots alone means the current or
    // parent folder, so its first dot is escaped: ".." gives "%2E.".
    return encoded == "." || encoded == ".." ? std::string("%2E") + encoded.substr(1) : encoded;
}

} // namespace

std::string joinPath(std::string_view code)
{
    return std::string(keyPath) + "/" + pathSegment(code);
}

std::optional<std::string_view> joinedCode(std::string_view path)
{
    // The size test comes first so that the index after the prefix exists. "/key" and "/keys/1"
    // are refused.
    if (path.size() <= keyPath.size() || !path.starts_with(keyPath) || path[keyPath.size()] != '/') {
        return std::nullopt;
    }
    return path.substr(keyPath.size() + 1);
}

} // namespace tessaport
