/*
 * Turns rtnetlink datagrams into two kinds of news: an address that went away and a default route
 * that appeared. read walks the messages of a datagram, and the helpers copy headers and
 * attributes out after checking their lengths. defaultRoutes_ lasts between calls, so replies to
 * the own dump fill it silently and only routes not yet known are reported later.
 */
#include "connection/route_messages.hpp"

#ifdef __linux__

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <optional>

namespace tessaport {
namespace {

// Copied out rather than cast: a datagram's bytes need not be aligned.
template <typename Header> std::optional<Header> headerAt(std::span<const std::uint8_t> bytes)
{
    // Also ends the loops that call this, once fewer bytes than a header remain.
    if (bytes.size() < sizeof(Header)) {
        return std::nullopt;
    }
    Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

// The attributes after a message's fixed part, by type; a later one of a type wins.
std::map<unsigned short, std::span<const std::uint8_t>> attributes(std::span<const std::uint8_t> bytes)
{
    std::map<unsigned short, std::span<const std::uint8_t>> found;
    while (const auto attribute = headerAt<rtattr>(bytes)) {
        // A length below the header size could keep the loop from advancing, and one beyond the
        // remaining bytes would read past the end.
        if (attribute->rta_len < sizeof(rtattr) || attribute->rta_len > bytes.size()) {
            break;
        }
        found[attribute->rta_type] = bytes.subspan(RTA_LENGTH(0), attribute->rta_len - RTA_LENGTH(0));
        // Attributes start at multiples of 4, but the last may lack its padding: with rta_len 6
        // and 6 bytes left, the step of 8 is cut to 6.
        bytes = bytes.subspan(std::min<std::size_t>(RTA_ALIGN(attribute->rta_len), bytes.size()));
    }
    return found;
}

std::string addressText(std::uint8_t family, std::span<const std::uint8_t> bytes)
{
    char text[INET6_ADDRSTRLEN] = {};
    // inet_ntop reads 4 or 16 bytes by family alone, so the size must be checked first.
    const bool fits = (family == AF_INET && bytes.size() == 4) || (family == AF_INET6 && bytes.size() == 16);
    if (!fits || !::inet_ntop(family, bytes.data(), text, sizeof text)) {
        return {};
    }
    return text;
}

// Yields 0 for a missing attribute as well as for one that is not four bytes long.
std::uint32_t number(const std::map<unsigned short, std::span<const std::uint8_t>>& found, unsigned short type)
{
    const auto it = found.find(type);
    std::uint32_t value = 0;
    if (it != found.end() && it->second.size() == sizeof value) {
        std::memcpy(&value, it->second.data(), sizeof value);
    }
    return value;
}

} // namespace

std::vector<NetworkChange> RouteMessages::read(std::span<const std::uint8_t> datagram)
{
    std::vector<NetworkChange> changes;
    while (const auto message = headerAt<nlmsghdr>(datagram)) {
        if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > datagram.size()) {
            break;
        }
        const auto body = datagram.subspan(NLMSG_LENGTH(0), message->nlmsg_len - NLMSG_LENGTH(0));
        datagram = datagram.subspan(std::min<std::size_t>(NLMSG_ALIGN(message->nlmsg_len), datagram.size()));
        // A change somebody asked for carries their port and sequence number, not 0.
        const bool news = message->nlmsg_pid != port_ || message->nlmsg_seq != dumpSequence;

        if (message->nlmsg_type == RTM_DELADDR && news) {
            const auto address = headerAt<ifaddrmsg>(body);
            if (!address) continue;
            // The fixed part is 8 bytes, already a multiple of 4, so after the check above this
            // offset cannot pass the end of body.
            const auto found = attributes(body.subspan(NLMSG_ALIGN(sizeof(ifaddrmsg))));
            // An IPv4 point-to-point link names its peer as IFA_ADDRESS and itself as IFA_LOCAL.
            auto it = found.find(IFA_LOCAL);
            if (it == found.end()) it = found.find(IFA_ADDRESS);
            if (it == found.end()) continue;
            if (std::string text = addressText(address->ifa_family, it->second); !text.empty()) {
                changes.push_back({NetworkChange::Kind::addressRemoved, std::move(text)});
            }
        } else if (message->nlmsg_type == RTM_NEWROUTE || message->nlmsg_type == RTM_DELROUTE) {
            const auto route = headerAt<rtmsg>(body);
            // A destination length of 0 matches every address, which makes it a default route;
            // other types, such as blackhole routes, lead nowhere.
            if (!route || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) continue;
            const auto found = attributes(body.subspan(NLMSG_ALIGN(sizeof(rtmsg))));
            // Adding and deleting build the key alike, so a deletion finds its entry. The header's
            // table field has only 8 bits; a table such as 1000 comes in RTA_TABLE, which
            // therefore takes precedence.
            DefaultRoute key{
                .family = route->rtm_family,
                .table = found.contains(RTA_TABLE) ? number(found, RTA_TABLE) : route->rtm_table,
                .interface = number(found, RTA_OIF),
                .priority = number(found, RTA_PRIORITY),
                .gateway = found.contains(RTA_GATEWAY) ? addressText(route->rtm_family, found.at(RTA_GATEWAY)) : "",
            };
            if (message->nlmsg_type == RTM_DELROUTE) {
                defaultRoutes_.erase(key);
            } else if (defaultRoutes_.insert(key).second && news) {
                // The insertion comes before the test of news, so a dumped route is remembered
                // without a report, and a repeat of a known route stays silent.
                changes.push_back({NetworkChange::Kind::defaultRouteAdded, key.gateway});
            }
        }
    }
    return changes;
}

} // namespace tessaport

#endif
