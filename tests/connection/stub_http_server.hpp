#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaport::test {

// An HTTP server on a loopback port for one test, on its own thread: it
// notes every request and gives each the same reply, or none at all.
class StubHttpServer {
public:
    struct Reply {
        unsigned status = 200;
        std::string body;
        bool answers = true; // false: reads the request, then keeps the connection silent
        // Set: only targets under this path get the reply; others get 404, as
        // a rendezvous server answers a path it does not serve.
        std::string servedPath = {};
    };
    struct SeenRequest {
        std::string target;
        std::optional<std::string> authorization;
    };

    explicit StubHttpServer(Reply reply);
    ~StubHttpServer();
    StubHttpServer(const StubHttpServer&) = delete;
    StubHttpServer& operator=(const StubHttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "/") const;
    std::vector<SeenRequest> requests() const;

private:
    struct Impl;

    std::unique_ptr<Impl> impl_;
};

} // namespace tessaport::test
