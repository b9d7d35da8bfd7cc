/*
 * Splits the text at its last colon, takes brackets off the host and lets through only a literal
 * IP address with a port from 0 to 65535; host names are not looked up. The returned host has no
 * brackets.
 */
#include "server/listen_address.hpp"

#include <boost/asio/ip/address.hpp>

#include <charconv>

namespace tessaport {

std::optional<ListenAddress> parseListenAddress(std::string_view text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    auto host = text.substr(0, colon);
    const auto portText = text.substr(colon + 1);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
    }

    unsigned port = 0;
    // unsigned is wider than a port, so 70000 is read and then refused by the range check, before
    // the cast below could turn it into 4464. The end check refuses trailing characters, as in
    // 80x.
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || error != std::errc{} || end != portText.data() + portText.size() || port > 65535) {
        return std::nullopt;
    }

    boost::system::error_code addressError;
    const auto address = boost::asio::ip::make_address(std::string(host), addressError);
    // An IPv6 address must be bracketed, else its own colons make the port ambiguous.
    if (addressError || address.is_v6() != bracketed) {
        return std::nullopt;
    }
    return ListenAddress{std::string(host), static_cast<std::uint16_t>(port)};
}

} // namespace tessaport
