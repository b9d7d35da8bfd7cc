/*
 * Reduces a configured public URL or the listening address to the parts of a relay URL, then joins
 * those parts with a ticket for each request. Both factories leave a base path that starts and
 * ends with a slash, which forTicket() relies on. The authority stays empty when the server
 * listens on an unspecified address; each request's host then fills it in, if isValidHost()
 * accepts that host. Bad configuration throws, while an unusable request host only leads to the
 * localhost fallback.
 */
#include "server/signal_url.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace tessaport {
namespace {

constexpr std::size_t maxHostLength = 253;

// Taking each byte as unsigned char matters here and below: the <cctype> functions have undefined
// behaviour for negative values, which a plain char above 127 can be.
bool isDigits(std::string_view text, std::size_t maxLength)
{
    return !text.empty() && text.size() <= maxLength &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// `rest` is what follows the host, colon included: an empty string and ":8787" pass, while ":" and
// ":123456" fail.
bool isValidPort(std::string_view rest)
{
    return rest.empty() || (rest.front() == ':' && isDigits(rest.substr(1), 5));
}

bool isPathCharacter(unsigned char c)
{
    return std::isalnum(c) != 0 ||
        std::string_view("-._~/%!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

} // namespace

bool isValidHost(std::string_view host)
{
    if (host.empty()) {
        return false;
    }
    // Colons inside brackets belong to the IPv6 address, so the port is looked for only behind the
    // closing bracket: "[::1]:8787" splits into "::1" and ":8787".
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos || close == 1) {
            return false;
        }
        const auto inside = host.substr(1, close - 1);
        const bool addressCharacters = std::all_of(inside.begin(), inside.end(), [](unsigned char c) {
            return std::isxdigit(c) != 0 || c == ':' || c == '.';
        });
        return addressCharacters && isValidPort(host.substr(close + 1));
    }
    // Without a colon, npos makes substr() take the whole text as the name.
    const auto colon = host.find(':');
    const auto name = host.substr(0, colon);
    const bool nameCharacters = !name.empty() && name.size() <= maxHostLength &&
        std::all_of(name.begin(), name.end(),
                    [](unsigned char c) { return std::isalnum(c) != 0 || c == '.' || c == '-'; });
    return nameCharacters && (colon == std::string_view::npos || isValidPort(host.substr(colon)));
}

SignalUrl::SignalUrl(std::string scheme, std::string authority, std::string basePath)
    : scheme_(std::move(scheme)), authority_(std::move(authority)), basePath_(std::move(basePath))
{
}

SignalUrl SignalUrl::fromPublicUrl(std::string_view publicUrl)
{
    const auto separator = publicUrl.find("://");
    if (separator == std::string_view::npos) {
        throw std::invalid_argument("public URL needs a scheme: " + std::string(publicUrl));
    }
    const std::string scheme = lowerCase(publicUrl.substr(0, separator));
    std::string relayScheme;
    if (scheme == "http" || scheme == "ws") {
        relayScheme = "ws";
    } else if (scheme == "https" || scheme == "wss") {
        relayScheme = "wss";
    } else {
        throw std::invalid_argument("public URL scheme must be http, https, ws or wss: " + std::string(publicUrl));
    }
    const auto rest = publicUrl.substr(separator + 3);
    const auto pathStart = rest.find('/');
    const auto authority = rest.substr(0, pathStart);
    if (!isValidHost(authority)) {
        throw std::invalid_argument("public URL has no usable host: " + std::string(publicUrl));
    }
    std::string path(pathStart == std::string_view::npos ? "/" : rest.substr(pathStart));
    if (!std::all_of(path.begin(), path.end(), isPathCharacter)) {
        throw std::invalid_argument("public URL must be a plain path without query: " + std::string(publicUrl));
    }
    if (path.back() != '/') {
        path += '/';
    }
    return SignalUrl(relayScheme, std::string(authority), path);
}

SignalUrl SignalUrl::fromListenAddress(bool tls, std::string_view address, std::uint16_t port)
{
    boost::system::error_code error;
    const auto parsed = boost::asio::ip::make_address(address, error);
    if (error) {
        throw std::invalid_argument("not an IP address: " + std::string(address));
    }
    const std::string portText = ":" + std::to_string(port);
    std::string authority;
    // An IPv6 address needs brackets so that its own colons cannot be read as the start of the
    // port. An unspecified address is no destination for a client, hence the empty authority.
    if (!parsed.is_unspecified()) {
        authority = parsed.is_v6() ? "[" + parsed.to_string() + "]" + portText : parsed.to_string() + portText;
    }
    SignalUrl url(tls ? "wss" : "ws", authority, "/");
    url.fallbackAuthority_ = "localhost" + portText;
    return url;
}

std::string SignalUrl::forTicket(std::string_view ticket, std::string_view requestHost) const
{
    std::string authority = authority_;
    if (authority.empty()) {
        authority = isValidHost(requestHost) ? std::string(requestHost) : fallbackAuthority_;
    }
    // The base path already ends in a slash, so the relay path gives up its first character. The
    // ticket is appended unescaped and must already fit a query string.
    return scheme_ + "://" + authority + basePath_ + std::string(relayPath.substr(1)) + "?" +
        std::string(ticketParameter) + "=" + std::string(ticket);
}

} // namespace tessaport
