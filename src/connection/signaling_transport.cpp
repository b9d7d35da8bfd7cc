#include "connection/signaling_transport.hpp"

#include "common/debug_log.hpp"
#include "connection/signaling_log_line.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <exception>

namespace tessaport {

SignalingTransport::SignalingTransport() : ownId_(boost::uuids::to_string(boost::uuids::random_generator()()))
{
}

SignalingTransport::~SignalingTransport() = default;

const std::string& SignalingTransport::ownId() const
{
    return ownId_;
}

void SignalingTransport::addHandler(Handler handler)
{
    handlers_.push_back(std::move(handler));
}

void SignalingTransport::dispatch(const SignalingMessage& message)
{
    // A handler that adds another must not invalidate the walk.
    const auto handlers = handlers_;
    for (const auto& handler : handlers) {
        try {
            handler(message);
        } catch (const std::exception& error) {
            // Runs on the event loop: nothing may escape to whoever runs it,
            // and a message lost this way may be one the attempt waits for.
            debugLog(signalingFailureLine(kReceiveSignalingPrefix, message.type, error.what()));
            fail();
        }
    }
}

void SignalingTransport::fail()
{
    if (failed_ || !onFailure) {
        return;
    }
    failed_ = true;
    try {
        onFailure();
    } catch (const std::exception& error) {
        debugLog(std::string(kReceiveSignalingPrefix) + "failure handler failed: " + error.what());
    }
}

void SignalingTransport::logSend(const SignalingMessage& message)
{
    debugLog(signalingLogLine(kSendSignalingPrefix, message.type, signalingFields(message)));
}

} // namespace tessaport
