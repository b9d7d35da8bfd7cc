#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tessaport {

// A change of the machine's network that a running transfer must not wait out.
struct NetworkChange {
    enum class Kind { addressRemoved, defaultRouteAdded };
    Kind kind;
    // The removed address; the new route's gateway (empty without one).
    std::string address;

    bool operator==(const NetworkChange&) const = default;
};

// Reads the datagrams of a route netlink socket into network changes.
// Replies to the socket's own dump of the routes only teach it the default
// routes there are: a route counts as added only when it is new, since
// routers' adverts renew the known ones.
class RouteMessages {
public:
    // The sequence number the socket's dump request carries.
    static constexpr std::uint32_t dumpSequence = 1;

    // `port`: the socket's netlink port, to which the kernel addresses the replies.
    explicit RouteMessages(std::uint32_t port) : port_(port) {}

    std::vector<NetworkChange> read(std::span<const std::uint8_t> datagram);

private:
    struct DefaultRoute {
        std::uint8_t family = 0;
        std::uint32_t table = 0;
        std::uint32_t interface = 0;
        std::uint32_t priority = 0;
        std::string gateway;

        auto operator<=>(const DefaultRoute&) const = default;
    };

    std::uint32_t port_;
    std::set<DefaultRoute> defaultRoutes_;
};

} // namespace tessaport
