/*
 * Takes the URL apart from the left: scheme, then the part up to the first slash as host and port,
 * then the database number. Parts left out keep the defaults of RedisAddress, port 6379 and
 * database 0, while a part that is there but malformed refuses the whole URL.
 */
#include "server/redis_address.hpp"

#include <charconv>

namespace tessaport {
namespace {

constexpr std::string_view scheme = "redis://";
constexpr int maxDatabase = 1 << 20;

// Succeeds only when the whole text is a number that fits the type: 6379x fails, and so does 70000
// for the 16-bit port.
template <class Number> bool readNumber(std::string_view text, Number& value)
{
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

} // namespace

std::optional<RedisAddress> parseRedisUrl(std::string_view url)
{
    if (!url.starts_with(scheme)) {
        return std::nullopt;
    }
    url.remove_prefix(scheme.size());
    RedisAddress address;

    const auto slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    if (slash != std::string_view::npos) {
        const std::string_view database = url.substr(slash + 1);
        // A bare trailing slash leaves database 0.
        if (!database.empty() &&
            (!readNumber(database, address.database) || address.database < 0 || address.database > maxDatabase)) {
            return std::nullopt;
        }
    }
    // Credentials in the URL would end up in process listings; the password has its own file.
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }

    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // For [::1]:6380 the bracket closes at index 4, so three characters from index 1 give ::1
        // and the rest is :6380.
        address.host = std::string(authority.substr(1, close - 1));
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            port = rest.substr(1);
            if (port.empty()) {
                return std::nullopt;
            }
        }
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails: ::1 has an
        // empty host, fe80::1 the port :1.
        const auto colon = authority.find(':');
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) {
                return std::nullopt;
            }
        }
    }
    if (address.host.empty() || (!port.empty() && (!readNumber(port, address.port) || address.port == 0))) {
        return std::nullopt;
    }
    return address;
}

} // namespace tessaport
