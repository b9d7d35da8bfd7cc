#pragma once

#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <rtc_base/thread.h>

#include <chrono>
#include <memory>

namespace tessaport {

// The WebRTC stack: its network, worker and signaling threads and the factory
// of peer connections that runs on them. Whatever posts work to these threads
// holds a share of it, so the threads outlive every task posted to them.
class RtcStack {
public:
    // Null when the stack's threads cannot be started.
    static std::shared_ptr<RtcStack> start();
    ~RtcStack();
    RtcStack(const RtcStack&) = delete;
    RtcStack& operator=(const RtcStack&) = delete;

    // Waits, up to `limit`, for the stacks let go on one of their own threads,
    // which stop on a thread of their own: the process must not end under them.
    static void waitForStops(std::chrono::milliseconds limit);

    rtc::Thread* signalingThread() const { return signaling_.get(); }
    // Called on the signaling thread only.
    webrtc::PeerConnectionFactoryInterface& factory() const { return *factory_; }

private:
    RtcStack() = default;

    std::unique_ptr<rtc::Thread> network_;
    std::unique_ptr<rtc::Thread> worker_;
    std::unique_ptr<rtc::Thread> signaling_;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
};

} // namespace tessaport
