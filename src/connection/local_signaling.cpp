#include "connection/local_signaling.hpp"

#include "connection/local_signaling_hub.hpp"

namespace tessaport {

LocalSignaling::LocalSignaling(boost::asio::any_io_executor executor)
    : executor_(std::move(executor))
{
}

const boost::asio::any_io_executor& LocalSignaling::executor() const
{
    return executor_;
}

void LocalSignaling::send(const std::string& type, const Json& fields)
{
    logSend(type, fields);
    LocalSignalingHub::instance().deliver(shared_from_this(), type, fields);
}

bool LocalSignaling::isWebSocket() const
{
    return false;
}

} // namespace tessaport
