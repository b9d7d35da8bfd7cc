#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace tessaport {

// Caps open connections, in total and per client address.
class ConnectionLimiter {
public:
    // Held for as long as one connection is open.
    class Slot {
    public:
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        ~Slot();

    private:
        friend class ConnectionLimiter;
        Slot(ConnectionLimiter* owner, std::string address);
        ConnectionLimiter* owner_;
        std::string address_;
    };

    ConnectionLimiter(std::size_t maxTotal, std::size_t maxPerAddress);

    std::optional<Slot> admit(const std::string& address);
    std::size_t openConnections() const { return total_; }

private:
    void release(const std::string& address);

    std::size_t maxTotal_;
    std::size_t maxPerAddress_;
    std::size_t total_ = 0;
    std::unordered_map<std::string, std::size_t> perAddress_;
};

} // namespace tessaport
