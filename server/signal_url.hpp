#pragma once

#include "wire/api_paths.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaport {

// Builds the "signalserver" URL that sends a device to this server's relay.
class SignalUrl {
public:
    // From the URL under which clients reach the server ("http", "https",
    // "ws" or "wss"; a path is kept as prefix). Throws std::invalid_argument.
    static SignalUrl fromPublicUrl(std::string_view publicUrl);
    // From where the server listens. For an unspecified address (0.0.0.0,
    // ::) the host comes from each request's "Host" header.
    static SignalUrl fromListenAddress(bool tls, std::string_view address, std::uint16_t port);

    std::string forTicket(std::string_view ticket, std::string_view requestHost) const;

private:
    SignalUrl(std::string scheme, std::string authority, std::string basePath);

    std::string scheme_;
    // Empty: taken from the request.
    std::string authority_;
    std::string fallbackAuthority_;
    std::string basePath_;
};

// A "Host" header value that is safe to put into a URL: host name, IPv4 or
// bracketed IPv6 address, optional port.
bool isValidHost(std::string_view host);

} // namespace tessaport
