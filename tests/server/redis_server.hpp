#pragma once

#include "entry/child_process.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaport::test {

// A redis-server of the test's own, on a free loopback port with its files in
// a temporary folder. It keeps its port across stop() and start().
class RedisServer {
public:
    RedisServer();
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_) + "/0"; }
    // The running server's process.
    pid_t pid() const { return process_->pid(); }
    // Starts it again after stop() and waits until it answers.
    void start();
    void stop();
    // What redis-cli prints for one command, without the line end.
    std::string command(const std::vector<std::string>& arguments) const;

private:
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    std::optional<ChildProcess> process_;
};

// A free TCP port on the loopback address, as the system picks it.
std::uint16_t freeLoopbackPort();

} // namespace tessaport::test
