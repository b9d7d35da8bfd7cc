/*
 * Splits a request target at the first "?" into a path and a list of name and value pairs. Names
 * and values are decoded, the path stays as it came; one broken escape anywhere in the query
 * rejects the whole target.
 */
#include "server/request_target.hpp"

#include <cctype>

namespace tessaport {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> decode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%') {
            // Both digits must lie inside the text: "%4" has size 2 and fails with 0 + 2 >= 2,
            // while "%41" has size 3 and gives "A".
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

} // namespace

std::optional<RequestTarget> RequestTarget::parse(std::string_view target)
{
    if (target.empty() || target.front() != '/') {
        return std::nullopt;
    }
    RequestTarget parsed;
    const auto mark = target.find('?');
    parsed.path = std::string(target.substr(0, mark));
    if (mark == std::string_view::npos) {
        return parsed;
    }
    auto query = target.substr(mark + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        // Split before decoding, so an escaped "&" or "=" stays part of the text: "a=b%26c" gives
        // the value "b&c". Without a "=" the value is empty.
        const auto equals = pair.find('=');
        auto name = decode(pair.substr(0, equals));
        auto value = decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (!name || !value) {
            return std::nullopt;
        }
        parsed.query.emplace_back(std::move(*name), std::move(*value));
    }
    return parsed;
}

std::optional<std::string_view> RequestTarget::queryValue(std::string_view name) const
{
    for (const auto& [key, value] : query) {
        if (key == name) {
            // The view points into this object's query, so it is valid only while the target lives
            // unchanged.
            return value;
        }
    }
    return std::nullopt;
}

} // namespace tessaport
