#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessaport {

// The system's DNS-SD service (Bonjour, or Avahi through its compatibility
// library). The announcement carries only the protocol version: neither the
// code nor anything derived from it, as six digits are tried offline at once.
inline constexpr std::string_view dnsSdServiceType = "_tessaport._tcp";

// Announces a rendezvous endpoint under a random name for as long as it lives.
class DnsSdAnnouncement {
public:
    // Throws std::runtime_error when no DNS-SD service is reachable.
    explicit DnsSdAnnouncement(std::uint16_t port);
    ~DnsSdAnnouncement();
    DnsSdAnnouncement(const DnsSdAnnouncement&) = delete;
    DnsSdAnnouncement& operator=(const DnsSdAnnouncement&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Browses the local network for announced endpoints. Each IPv4 address found
// for one goes to onEndpoint as "http://ADDRESS:PORT/", on the executor, until
// the browser is destroyed there.
class DnsSdBrowser {
public:
    using OnEndpoint = std::function<void(std::string url)>;

    // Throws std::runtime_error when no DNS-SD service is reachable.
    DnsSdBrowser(boost::asio::any_io_executor executor, OnEndpoint onEndpoint);
    ~DnsSdBrowser();
    DnsSdBrowser(const DnsSdBrowser&) = delete;
    DnsSdBrowser& operator=(const DnsSdBrowser&) = delete;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace tessaport
