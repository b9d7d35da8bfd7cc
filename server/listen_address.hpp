#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

// Where the server listens: an IP address and a port (0 picks a free one).
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
};

// Reads "HOST:PORT" with an IPv4 address or a bracketed IPv6 address
// ("[::1]:8787"); nothing for anything else.
std::optional<ListenAddress> parseListenAddress(std::string_view text);

} // namespace tessaport
