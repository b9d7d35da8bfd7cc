#pragma once

#include "server/server_config.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace tessaport {

// Counts events per client address in a sliding window and holds an address
// back once it has reached the limit.
class AddressRateLimiter {
public:
    AddressRateLimiter(ServerClock clock, std::size_t limit, std::chrono::seconds window);

    // How long `address` has to wait; none when it may go on.
    std::optional<std::chrono::seconds> blockedFor(const std::string& address);
    void record(const std::string& address);
    // Takes back the address's newest event.
    void forgetNewest(const std::string& address);
    // Forgets addresses without events in the window.
    void sweep();

private:
    void dropOld(std::deque<std::chrono::steady_clock::time_point>& events) const;

    ServerClock clock_;
    std::size_t limit_;
    std::chrono::seconds window_;
    std::unordered_map<std::string, std::deque<std::chrono::steady_clock::time_point>> events_;
};

} // namespace tessaport
