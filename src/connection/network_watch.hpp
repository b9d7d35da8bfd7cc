#pragma once

#include "connection/route_messages.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace tessaport {

// Tells of the machine's addresses going away and of new default routes as
// the kernel reports them, on the executor's loop, until destroyed.
class NetworkWatch {
public:
    using OnChange = std::function<void(const NetworkChange&)>;

    // Throws std::system_error when the kernel's reports cannot be had.
    NetworkWatch(boost::asio::any_io_executor executor, OnChange onChange);
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

private:
    struct Socket;
    std::shared_ptr<Socket> socket_;
};

} // namespace tessaport
