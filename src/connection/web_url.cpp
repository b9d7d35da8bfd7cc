/*
 * Splits http, https, ws and wss URLs into the parts needed to connect and to write a request, and
 * returns nothing for a URL it refuses. Parsing fills in the scheme's default port and the path
 * "/", so the request target and Host header can be built without checking for gaps. Path and
 * query are kept as written; percentEncoded is there for text that has to be put into a URL.
 */
#include "connection/web_url.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace tessaport {
namespace {

struct SchemeDefaults {
    std::string_view scheme;
    std::string_view port;
    bool secure;
};

constexpr std::array<SchemeDefaults, 4> knownSchemes{{
    {"http", "80", false},
    {"https", "443", true},
    {"ws", "80", false},
    {"wss", "443", true},
}};

// Changes ASCII letters only, so the result does not depend on the process's locale.
std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

bool isAsciiAlphanumeric(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The whole text must be digits: "80a" stops the parse early and is refused, as are "0", "65536"
// and numbers too large for the type.
bool isPort(std::string_view text)
{
    unsigned value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    return failure == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

bool isHostName(std::string_view host)
{
    return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return isAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_';
    });
}

} // namespace

std::string WebUrl::target() const
{
    return query.empty() ? path : path + "?" + query;
}

// The port is left out when it is the scheme's default: https with 443 gives "example.com", with
// 8443 "example.com:8443". A host holding a colon is an IPv6 address, stored without the brackets
// it needs here.
std::string WebUrl::hostHeader() const
{
    const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    for (const auto& known : knownSchemes) {
        if (known.scheme == scheme && known.port == port) {
            return name;
        }
    }
    return name + ":" + port;
}

std::optional<WebUrl> parseWebUrl(std::string_view url)
{
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) {
        return std::nullopt;
    }
    WebUrl parsed;
    parsed.scheme = lowerCase(url.substr(0, schemeEnd));
    const auto known = std::find_if(knownSchemes.begin(), knownSchemes.end(),
                                    [&](const SchemeDefaults& s) { return s.scheme == parsed.scheme; });
    if (known == knownSchemes.end()) {
        return std::nullopt;
    }
    parsed.secure = known->secure;

    std::string_view rest = url.substr(schemeEnd + 3);
    // Cut first, so that a "/" or "?" inside the fragment is not taken for the end of the
    // authority.
    if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) {
        rest = rest.substr(0, fragment);
    }
    const auto authorityEnd = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    // Credentials in the URL are never sent.
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }

    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // For "[::1]:8080", `close` is 4, the host is "::1" and `after` is ":8080".
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return std::nullopt;
            port = after.substr(1);
        }
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
            return std::nullopt;
        }
    } else {
        // Splits at the first colon, so an IPv6 address without brackets fails: "::1" leaves an
        // empty host.
        if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (!isHostName(host)) {
            return std::nullopt;
        }
    }
    // An empty port, as in "host:", passes and takes the default below.
    if (!port.empty() && !isPort(port)) {
        return std::nullopt;
    }
    parsed.host = std::string(host);
    parsed.port = port.empty() ? std::string(known->port) : std::string(port);

    const auto queryStart = rest.find('?');
    parsed.path = std::string(rest.substr(0, queryStart));
    if (queryStart != std::string_view::npos) {
        parsed.query = std::string(rest.substr(queryStart + 1));
    }
    if (parsed.path.empty()) {
        parsed.path = "/";
    }
    return parsed;
}

std::string percentEncoded(std::string_view text)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    // The unsigned type keeps both hex digit indexes within 0 to 15 for bytes above 0x7F: 0xC3
    // becomes "%C3". A "/" is encoded too, so this suits single values, not whole paths.
    for (const unsigned char c : text) {
        if (isAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hexDigits[c >> 4];
            encoded += hexDigits[c & 0x0f];
        }
    }
    return encoded;
}

} // namespace tessaport
