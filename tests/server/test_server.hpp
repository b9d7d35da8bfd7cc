#pragma once

#include "server/rendezvous_server.hpp"
#include "server/server_config.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

namespace tessaport::test {

// Runs one client operation to its end on `io`. The time limit only keeps a
// broken server from hanging the test; nothing is measured.
template <class T> T runClient(boost::asio::io_context& io, boost::asio::awaitable<T> operation)
{
    auto result = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
    io.restart();
    io.run_for(std::chrono::seconds(30));
    if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        io.stop();
        throw std::runtime_error("client operation did not finish");
    }
    return result.get();
}

// A server on an ephemeral loopback port, on its own thread, with a clock
// that the test moves forward.
class TestServer {
public:
    explicit TestServer(ServerConfig config);
    ~TestServer();

    std::uint16_t port() const { return server_->port(); }
    void advanceClock(std::chrono::seconds by) { *offset_ += by.count(); }

private:
    std::shared_ptr<std::atomic<long long>> offset_ = std::make_shared<std::atomic<long long>>(0);
    std::unique_ptr<RendezvousServer> server_;
    std::thread thread_;
};

struct HttpAnswer {
    unsigned status = 0;
    std::string contentType;
    std::string retryAfter;
    Json body;
    // The body as it came, and every header by the name it was sent with.
    std::string text;
    std::map<std::string, std::string> headers;
};

struct UrlParts {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;
};
UrlParts splitUrl(const std::string& url);

// A small HTTP and WebSocket client for one test.
class TestClient {
public:
    // `source`: another loopback address (127.0.0.N) to ask from; empty: the system's choice.
    explicit TestClient(std::uint16_t port, boost::asio::ssl::context* tls = nullptr, std::string source = {});

    HttpAnswer get(const std::string& target, const std::string& accessToken = {});
    // Sends raw bytes as a request and returns the status line of the answer.
    std::string exchangeRaw(const std::string& request);

    boost::asio::io_context& io() { return io_; }
    boost::asio::ssl::context* tls() { return tls_; }
    std::uint16_t port() const { return port_; }

private:
    boost::asio::io_context io_;
    std::uint16_t port_;
    boost::asio::ssl::context* tls_;
    std::string source_;
};

// One device's relay connection.
class RelayClient {
public:
    // Connects to a "signalserver" URL; status() tells whether the server
    // accepted (101) or refused the upgrade.
    RelayClient(TestClient& client, const std::string& url);
    ~RelayClient();

    unsigned status() const { return status_; }
    void send(const Json& message) { sendText(message.dump()); }
    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    // The next text frame.
    std::string receive();
    Json receiveJson() { return Json::parse(receive()); }
    // True when the next thing that arrives is the server's close.
    bool receiveClose();

private:
    using Plain = boost::beast::websocket::stream<boost::beast::tcp_stream>;
    using Secure = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

    TestClient& client_;
    std::variant<std::unique_ptr<Plain>, std::unique_ptr<Secure>> stream_;
    unsigned status_ = 0;
};

} // namespace tessaport::test
