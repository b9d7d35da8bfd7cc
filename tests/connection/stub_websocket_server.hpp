#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaport::test {

// A WebSocket server on a loopback port for one test, on its own thread. It
// sends its script to every connection, then either hangs up or notes every
// text frame that arrives until the client closes.
class StubWebSocketServer {
public:
    struct Frame {
        std::string data;
        bool binary = false;
    };
    enum class AfterScript { listen, hangUp };

    explicit StubWebSocketServer(std::vector<Frame> script = {}, AfterScript after = AfterScript::listen);
    ~StubWebSocketServer();
    StubWebSocketServer(const StubWebSocketServer&) = delete;
    StubWebSocketServer& operator=(const StubWebSocketServer&) = delete;

    // "ws://127.0.0.1:<port>/signal"
    std::string url() const;
    std::vector<std::string> received() const;
    // Connections whose client closed them with the closing handshake.
    int closedByClient() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessaport::test
