#pragma once

#include "connection/local_signaling.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace tessaport {

// Relays the messages of in-process transports between the two sides of a
// code: the side that announced itself with "initiator" true and the other.
// One per process, created on first use; used from the one event loop only.
class LocalSignalingHub {
public:
    // Messages kept for a side that has not announced itself yet.
    static constexpr std::size_t kMaxWaiting = 1000;

    static LocalSignalingHub& instance();

    // Returns at once; the message is handled 1 ms later on the transport's
    // executor, in the order of the calls.
    void deliver(std::shared_ptr<LocalSignaling> transport, SignalingMessage message);

    LocalSignalingHub(const LocalSignalingHub&) = delete;
    LocalSignalingHub& operator=(const LocalSignalingHub&) = delete;

private:
    struct State;

    LocalSignalingHub();
    ~LocalSignalingHub();
    void process(const std::shared_ptr<LocalSignaling>& from, const SignalingMessage& message);

    std::unique_ptr<State> state_;
};

} // namespace tessaport
