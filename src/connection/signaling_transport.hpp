#pragma once

#include "transfer/task_model.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tessaport {

// Carries the signaling messages of one connection attempt between the peer
// link and the other device. Messages are a type plus an object of fields
// (without "type").
class SignalingTransport {
public:
    using Handler = std::function<void(const std::string& type, const Json& fields)>;

    virtual ~SignalingTransport();
    SignalingTransport(const SignalingTransport&) = delete;
    SignalingTransport& operator=(const SignalingTransport&) = delete;

    // A random version-4 UUID, lowercase, 36 characters; new for every transport.
    const std::string& ownId() const;
    void addHandler(Handler handler);

    virtual void send(const std::string& type, const Json& fields) = 0;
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
    void dispatch(const std::string& type, const Json& fields);
    // Calls onFailure, the first time only.
    void fail();
    // The debug line every kind writes before sending.
    static void logSend(const std::string& type, const Json& fields);

private:
    std::string ownId_;
    std::vector<Handler> handlers_;
    bool failed_ = false;
};

} // namespace tessaport
