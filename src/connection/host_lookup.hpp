#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace tessaport {

// Looks up a host name without holding its caller past a time limit. The
// system's lookup itself cannot be stopped, so a late answer is dropped.
// Must outlive a resolve() in progress.
class HostLookup {
public:
    using Endpoints = boost::asio::ip::tcp::resolver::results_type;

    explicit HostLookup(boost::asio::any_io_executor executor);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Throws when the name is unknown, the limit has passed or cancel() was called.
    boost::asio::awaitable<Endpoints> resolve(std::string host, std::string port,
                                              std::chrono::steady_clock::duration limit);
    // Ends a resolve() in progress, and every later one, with a failure.
    void cancel();

private:
    struct Pending;

    boost::asio::any_io_executor executor_;
    std::shared_ptr<Pending> pending_;
    bool cancelled_ = false;
};

} // namespace tessaport
