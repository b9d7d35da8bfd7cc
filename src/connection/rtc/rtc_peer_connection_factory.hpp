#pragma once

#include "connection/peer_connection.hpp"
#include "connection/rtc/rtc_stack.hpp"

#include <memory>

namespace tessaport {

// Peer connections on `stack`, made for data channels only: no audio or video
// engine is given to the stack. Throws std::runtime_error from create() when
// the stack is null (its threads did not start).
std::shared_ptr<PeerConnectionFactory> makeRtcPeerConnectionFactory(std::shared_ptr<RtcStack> stack);

} // namespace tessaport
