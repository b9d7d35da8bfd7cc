#pragma once

#include "connection/peer_connection.hpp"
#include "connection/rtc/event_poster.hpp"
#include "connection/rtc/rtc_stack.hpp"

#include <api/data_channel_interface.h>
#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>

#include <deque>
#include <memory>
#include <variant>
#include <vector>

namespace tessaport {

// A data channel of the WebRTC stack. The stack reports on its signaling
// thread; every report is posted to the event loop and delivered from there.
// Sends and the close are posted to the signaling thread in order: the loop
// never waits for it. It holds a share of the stack, which thus outlives it.
class RtcDataChannel final : public DataChannel, public std::enable_shared_from_this<RtcDataChannel> {
public:
    // Called on the stack's signaling thread; the channel is observed from then on.
    static std::shared_ptr<RtcDataChannel> create(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                                                  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer,
                                                  std::shared_ptr<RtcStack> stack, EventPoster poster);
    ~RtcDataChannel() override;

    std::string label() const override { return label_; }
    DataChannelState state() const override { return state_; }
    std::uint64_t bufferedAmount() const override;
    std::optional<std::uint64_t> maxMessageSize() const override;
    void watchBufferedAmount() override;
    void unwatchBufferedAmount() override;
    bool send(const std::uint8_t* data, std::size_t size, bool binary) override;
    void setEvents(DataChannelEvents events) override;
    void close() override;

    // The stack closes the channel without a word on a message above this size.
    static constexpr std::uint64_t stackMaxMessageSize = 262144;
    // Received data kept for handlers not yet set; beyond it the channel is
    // closed, as the stack itself does for a channel nobody observes.
    static constexpr std::size_t maxPendingBytes = 16 * 1024 * 1024;

private:
    // What the signaling thread uses: the stack's channel, its observer and
    // the messages on their way there. Let go on that thread.
    class Core;
    struct Message {
        std::vector<std::uint8_t> data;
        bool binary = false;
    };
    using Event = std::variant<DataChannelState, Message>;

    RtcDataChannel(std::shared_ptr<RtcStack> stack, EventPoster poster, std::shared_ptr<Core> core, std::string label);

    // On the event loop.
    void receive(Event event);
    void flushPending();
    void deliver(Event& event);
    void deliverBufferedAmountChange();

    const std::shared_ptr<RtcStack> stack_;
    const EventPoster poster_;
    std::shared_ptr<Core> core_;
    const std::string label_;

    DataChannelState state_ = DataChannelState::connecting;
    DataChannelEvents events_;
    bool eventsSet_ = false;
    bool flushPosted_ = false;
    std::deque<Event> pending_; // reports that arrived before the handlers, kept in order
    std::size_t pendingBytes_ = 0;
};

} // namespace tessaport
