#pragma once

#include "server/server_config.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace tessaport {

// The rendezvous server: one port for the API ("/key", "/key/<code>") and the
// WebSocket relay ("/signal?ticket=..."), over HTTP/WS or HTTPS/WSS.
class RendezvousServer {
public:
    // Binds the port at once. Throws std::invalid_argument for a bad
    // configuration and std::runtime_error when the port or the certificate
    // cannot be used.
    explicit RendezvousServer(ServerConfig config);
    ~RendezvousServer();
    RendezvousServer(const RendezvousServer&) = delete;
    RendezvousServer& operator=(const RendezvousServer&) = delete;

    // The bound port (useful with port 0).
    std::uint16_t port() const;
    // The base URL of the API where it listens, e.g. "http://[::1]:8787/".
    std::string url() const;
    // Serves on the calling thread until stop().
    void run();
    // Makes run() return; callable from any thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessaport
