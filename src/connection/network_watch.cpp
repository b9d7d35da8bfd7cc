/*
 * On Linux, subscribes a netlink socket to address and route reports and passes what RouteMessages
 * makes of them to the callback; on other systems the constructor throws. After binding and asking
 * for the present routes, the socket repeats one cycle: wait until readable, drain, wait again.
 * The pending wait shares ownership of the Socket, so that object can outlive the NetworkWatch;
 * closing the stream is what ends the cycle.
 */
#include "connection/network_watch.hpp"

#include "common/debug_log.hpp"

#include <system_error>

#ifdef __linux__

#include <boost/asio/posix/stream_descriptor.hpp>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

namespace tessaport {

namespace asio = boost::asio;

struct NetworkWatch::Socket : std::enable_shared_from_this<Socket> {
    Socket(asio::any_io_executor executor, int descriptor, OnChange onChange)
        : stream(std::move(executor), descriptor), onChange(std::move(onChange))
    {
    }

    // Separate from the constructor because awaitNews() calls shared_from_this(), which needs an
    // owning shared_ptr first.
    void start()
    {
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        const int descriptor = stream.native_handle();
        // Subscribing before the dump is requested leaves no gap in which a new route could go
        // unreported.
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            throw std::system_error(errno, std::generic_category(), "netlink bind");
        }
        // The port was left at 0 for the kernel to assign, so it has to be read back.
        socklen_t size = sizeof local;
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
            throw std::system_error(errno, std::generic_category(), "netlink port");
        }
        messages.emplace(local.nl_pid);
        // The routes there are now, so that only new ones count as changes.
        struct {
            nlmsghdr header;
            rtmsg route;
        } dump{};
        dump.header.nlmsg_len = sizeof dump;
        dump.header.nlmsg_type = RTM_GETROUTE;
        dump.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        dump.header.nlmsg_seq = RouteMessages::dumpSequence;
        dump.route.rtm_family = AF_UNSPEC;
        if (::send(descriptor, &dump, sizeof dump, 0) < 0) {
            throw std::system_error(errno, std::generic_category(), "netlink route dump");
        }
        awaitNews();
    }

    void awaitNews()
    {
        stream.async_wait(asio::posix::stream_descriptor::wait_read,
                          [self = shared_from_this()](const boost::system::error_code& error) {
                              // A wait that had already succeeded when the stream was closed
                              // arrives without an error, hence the second test.
                              if (error || !self->stream.is_open()) return;
                              self->readAll();
                              self->awaitNews();
                          });
    }

    void readAll()
    {
        alignas(nlmsghdr) std::array<std::uint8_t, 32 * 1024> buffer;
        for (;;) {
            // Does not block: once the queue is empty it fails with EAGAIN, and the function
            // returns to wait again.
            const ssize_t size = ::recv(stream.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (size < 0 && errno == EINTR) continue;
            if (size < 0 && errno == ENOBUFS) {
                // Reports were dropped while the loop was busy: what they said is lost.
                debugLog("network watch: reports lost");
                continue;
            }
            if (size <= 0) return;
            for (const NetworkChange& change : messages->read({buffer.data(), static_cast<std::size_t>(size)})) {
                // The callback may destroy the NetworkWatch, which closes the stream; the
                // remaining changes are then dropped. The wait handler's share keeps this object
                // alive meanwhile.
                if (!stream.is_open()) return;
                onChange(change);
            }
        }
    }

    asio::posix::stream_descriptor stream;
    OnChange onChange;
    std::optional<RouteMessages> messages; // once the port is known
};

NetworkWatch::NetworkWatch(asio::any_io_executor executor, OnChange onChange)
{
    const int descriptor = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (descriptor < 0) {
        throw std::system_error(errno, std::generic_category(), "netlink socket");
    }
    // Owned from here on, closed with the stream.
    socket_ = std::make_shared<Socket>(std::move(executor), descriptor, std::move(onChange));
    // If this throws, ~NetworkWatch does not run, but the socket_ member is still destroyed and
    // closes the descriptor.
    socket_->start();
}

NetworkWatch::~NetworkWatch()
{
    // Taking an error code keeps close() from throwing out of the destructor.
    boost::system::error_code ignored;
    socket_->stream.close(ignored);
}

} // namespace tessaport

#else

namespace tessaport {

struct NetworkWatch::Socket {};

// Other systems report changes some other way; until then, the stack's checks notice them.
NetworkWatch::NetworkWatch(boost::asio::any_io_executor, OnChange)
{
    throw std::system_error(std::make_error_code(std::errc::not_supported), "network watch");
}

NetworkWatch::~NetworkWatch() = default;

} // namespace tessaport

#endif
