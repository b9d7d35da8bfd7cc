#pragma once

#include "connection/peer_connection.hpp"
#include "connection/rtc/event_poster.hpp"

#include <api/data_channel_interface.h>
#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <rtc_base/thread.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace tessaport {

// A data channel of the WebRTC stack. The stack reports on its signaling
// thread; every report is posted to the event loop and delivered from there.
class RtcDataChannel final : public DataChannel, public std::enable_shared_from_this<RtcDataChannel> {
public:
    // May be called on any thread, the stack's signaling thread included.
    static std::shared_ptr<RtcDataChannel> create(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                                                  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer,
                                                  rtc::Thread* signalingThread, EventPoster poster);
    ~RtcDataChannel() override;

    std::string label() const override { return label_; }
    DataChannelState state() const override { return state_; }
    std::uint64_t bufferedAmount() const override;
    std::optional<std::uint64_t> maxMessageSize() const override;
    void watchBufferedAmount() override { ++bufferedAmountWatchers_; }
    void unwatchBufferedAmount() override { --bufferedAmountWatchers_; }
    bool send(const std::uint8_t* data, std::size_t size, bool binary) override;
    void setEvents(DataChannelEvents events) override;
    void close() override;

    // The stack closes the channel without a word on a message above this size.
    static constexpr std::uint64_t stackMaxMessageSize = 262144;
    // Received data kept for handlers not yet set; beyond it the channel is
    // closed, as the stack itself does for a channel nobody observes.
    static constexpr std::size_t maxPendingBytes = 16 * 1024 * 1024;
    // Messages from this size on are sent with a wait for the stack; smaller
    // ones are queued for it.
    static constexpr std::size_t queuedSizeLimit = 64 * 1024;

private:
    class Observer;
    struct Message {
        std::vector<std::uint8_t> data;
        bool binary = false;
    };
    using Event = std::variant<DataChannelState, Message>;

    RtcDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                   rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer, rtc::Thread* signalingThread,
                   EventPoster poster);

    // On the event loop.
    void receive(Event event);
    void flushPending();
    void deliver(Event& event);
    void deliverBufferedAmountChange();

    // On the signaling thread.
    void reportBufferedAmountChange();
    void learnMaxMessageSize();
    void sendQueued();

    const rtc::scoped_refptr<webrtc::DataChannelInterface> channel_;
    const rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_;
    rtc::Thread* const signalingThread_;
    const EventPoster poster_;
    const std::string label_;
    std::unique_ptr<Observer> observer_;

    std::atomic<std::uint64_t> bufferedAmount_{0};
    std::atomic<int> bufferedAmountWatchers_{0};
    // One report on its way to the loop stands for any number of changes.
    std::atomic<bool> bufferedAmountChangePosted_{false};
    // Messages given to send() that the signaling thread has yet to hand to
    // the stack, and their bytes, which count as buffered.
    std::mutex queueMutex_;
    std::vector<webrtc::DataBuffer> queued_;
    std::atomic<std::uint64_t> queuedBytes_{0};
    std::atomic<std::uint64_t> maxMessageSize_{0}; // 0 until the transport knows it

    DataChannelState state_ = DataChannelState::connecting;
    DataChannelEvents events_;
    bool eventsSet_ = false;
    bool flushPosted_ = false;
    std::deque<Event> pending_; // reports that arrived before the handlers, kept in order
    std::size_t pendingBytes_ = 0;
};

} // namespace tessaport
