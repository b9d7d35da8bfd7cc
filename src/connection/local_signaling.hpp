#pragma once

#include "connection/signaling_transport.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace tessaport {

class LocalSignalingHub;

// The in-process kind: messages go to the process's LocalSignalingHub, which
// passes them to the other side of the same code. Must be owned by a
// shared_ptr, since the hub keeps track of it while a message is on its way.
class LocalSignaling : public SignalingTransport, public std::enable_shared_from_this<LocalSignaling> {
public:
    explicit LocalSignaling(boost::asio::any_io_executor executor);

    const boost::asio::any_io_executor& executor() const;

    void send(const SignalingMessage& message) override;
    bool isWebSocket() const override;
    // The hub tells the sides apart itself; messages carry no id.
    std::string announcedId() const override { return {}; }
    // Ends this transport's attempt: messages for its side wait for the next one.
    void close() override { closed_ = true; }
    bool isClosed() const { return closed_; }

private:
    friend class LocalSignalingHub; // the only source of received messages

    boost::asio::any_io_executor executor_;
    bool closed_ = false;
};

} // namespace tessaport
