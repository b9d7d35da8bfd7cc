/*
 * Logs each outgoing message and gives it to the process's hub, which returns before relaying it.
 */
#include "connection/local_signaling.hpp"

#include "connection/local_signaling_hub.hpp"

namespace tessaport {

LocalSignaling::LocalSignaling(boost::asio::any_io_executor executor) : executor_(std::move(executor))
{
}

const boost::asio::any_io_executor& LocalSignaling::executor() const
{
    return executor_;
}

void LocalSignaling::send(const SignalingMessage& message)
{
    logSend(message);
    // Throws std::bad_weak_ptr when no shared_ptr owns this transport.
    LocalSignalingHub::instance().deliver(shared_from_this(), message);
}

bool LocalSignaling::isWebSocket() const
{
    return false;
}

} // namespace tessaport
