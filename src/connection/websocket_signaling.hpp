#pragma once

#include "connection/signaling_transport.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace tessaport {

// The kind that talks to a signaling server over a WebSocket ("ws" or
// "wss"): one JSON text frame per message, "type" and "uuid" first. Messages
// sent before the connection is up wait and go out in order once it is.
// Must be owned by a shared_ptr.
class WebSocketSignaling : public SignalingTransport, public std::enable_shared_from_this<WebSocketSignaling> {
public:
    static constexpr std::chrono::seconds defaultStepLimit{10};

    // `stepLimit` bounds each step of opening (name lookup, connect, TLS and
    // WebSocket handshakes) and of closing.
    // `caFile`: see makeTlsClientContext.
    WebSocketSignaling(boost::asio::any_io_executor executor, std::string serverUrl,
                       std::chrono::steady_clock::duration stepLimit = defaultStepLimit, std::string caFile = {});
    ~WebSocketSignaling() override;

    void send(const SignalingMessage& message) override;
    bool isWebSocket() const override;
    // Throws for a URL that is not ws or wss, a server that cannot be reached
    // or refuses the WebSocket, and when close() comes first.
    boost::asio::awaitable<void> connect() override;
    // Idempotent; also stops a connect() in progress. Messages still waiting are dropped.
    void close() override;

private:
    struct State;

    // `self` lives in the coroutine's frame and keeps the transport alive while the loop runs.
    boost::asio::awaitable<void> readLoop(std::shared_ptr<WebSocketSignaling> self);
    boost::asio::awaitable<void> writeLoop(std::shared_ptr<WebSocketSignaling> self);
    void startWriting();
    void receive(const std::string& text);

    boost::asio::any_io_executor executor_;
    std::string serverUrl_;
    std::chrono::steady_clock::duration stepLimit_;
    std::string caFile_;
    std::unique_ptr<State> state_;
};

} // namespace tessaport
