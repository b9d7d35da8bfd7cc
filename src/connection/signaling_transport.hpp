#pragma once

#include "wire/signaling_message.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tessaport {

// Carries the signaling messages of one connection attempt between the peer
// link and the other device. Each kind reads what arrives into a
// SignalingMessage before any handler sees it.
class SignalingTransport {
public:
    using Handler = std::function<void(const SignalingMessage& message)>;

    virtual ~SignalingTransport();
    SignalingTransport(const SignalingTransport&) = delete;
    SignalingTransport& operator=(const SignalingTransport&) = delete;

    // A random version-4 UUID, lowercase, 36 characters; new for every transport.
    const std::string& ownId() const;
    // The id the other side reads on this transport's messages: ownId(), or
    // empty for a kind that sends none.
    virtual std::string announcedId() const { return ownId(); }
    void addHandler(Handler handler);

    virtual void send(const SignalingMessage& message) = 0;
    virtual bool isWebSocket() const = 0;
    // Opens the connection to the signaling server; the in-process kind has
    // none. Throws when the connection cannot be opened.
    virtual boost::asio::awaitable<void> connect() { co_return; }
    virtual void close() {}

    // Called once when the transport can no longer be relied on: an open
    // connection to the signaling server ended without close() having been
    // called, or a handler failed on a received message.
    std::function<void()> onFailure;

protected:
    SignalingTransport();
    // Gives a received message to every handler in the order they were added.
    void dispatch(const SignalingMessage& message);
    // Calls onFailure, the first time only.
    void fail();
    // The debug line every kind writes before sending.
    static void logSend(const SignalingMessage& message);

private:
    std::string ownId_;
    std::vector<Handler> handlers_;
    bool failed_ = false;
};

} // namespace tessaport
