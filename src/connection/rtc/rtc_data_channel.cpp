#include "connection/rtc/rtc_data_channel.hpp"

#include <api/sctp_transport_interface.h>
#include <rtc_base/copy_on_write_buffer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

namespace tessaport {
namespace {

DataChannelState toState(webrtc::DataChannelInterface::DataState state)
{
    switch (state) {
    case webrtc::DataChannelInterface::kConnecting:
        return DataChannelState::connecting;
    case webrtc::DataChannelInterface::kOpen:
        return DataChannelState::open;
    case webrtc::DataChannelInterface::kClosing:
        return DataChannelState::closing;
    case webrtc::DataChannelInterface::kClosed:
        return DataChannelState::closed;
    }
    return DataChannelState::closed;
}

} // namespace

// Runs on the stack's signaling thread, but for the atomics that the loop reads.
class RtcDataChannel::Core final : public webrtc::DataChannelObserver {
public:
    Core(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
         rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer, EventPoster poster)
        : channel_(std::move(channel)), peer_(std::move(peer)), poster_(std::move(poster))
    {
    }

    void observe(std::weak_ptr<RtcDataChannel> owner)
    {
        owner_ = std::move(owner);
        // A channel received from the peer may be open already; that state is
        // reported first, ahead of any message the stack kept for the observer.
        const DataChannelState state = toState(channel_->state());
        if (state != DataChannelState::connecting) {
            if (state == DataChannelState::open) {
                learnMaxMessageSize();
            }
            post([state](RtcDataChannel& channel) { channel.receive(state); });
        }
        bufferedAmount_.store(channel_->buffered_amount());
        channel_->RegisterObserver(this);
    }

    void OnStateChange() override
    {
        const DataChannelState state = toState(channel_->state());
        if (state == DataChannelState::open) {
            learnMaxMessageSize();
        }
        post([state](RtcDataChannel& channel) { channel.receive(state); });
    }

    void OnMessage(const webrtc::DataBuffer& buffer) override
    {
        Message message{std::vector<std::uint8_t>(buffer.data.cdata(), buffer.data.cdata() + buffer.size()),
                        buffer.binary};
        post([message = std::move(message)](RtcDataChannel& channel) mutable { channel.receive(std::move(message)); });
    }

    void OnBufferedAmountChange(uint64_t) override
    {
        bufferedAmount_.store(channel_->buffered_amount());
        reportBufferedAmountChange();
    }

    // On the loop: true when the signaling thread is to be asked to send.
    bool queue(webrtc::DataBuffer buffer)
    {
        std::lock_guard lock(queueMutex_);
        queuedBytes_ += buffer.size();
        queued_.push_back(std::move(buffer));
        return queued_.size() == 1;
    }

    void sendQueued()
    {
        std::vector<webrtc::DataBuffer> batch;
        {
            std::lock_guard lock(queueMutex_);
            batch.swap(queued_);
        }
        bool refused = false;
        for (const auto& buffer : batch) {
            // After a refusal the channel is closing: what follows would be refused as well.
            refused = refused || !channel_->Send(buffer);
            bufferedAmount_.store(channel_->buffered_amount());
            queuedBytes_ -= buffer.size();
        }
        reportBufferedAmountChange(); // the queued bytes are gone from the amount
        if (refused) {
            // The stack refuses only a channel it cannot send on; closing it
            // reports that through the channel's state.
            channel_->Close();
        }
    }

    void close() { channel_->Close(); }
    void unobserve() { channel_->UnregisterObserver(); }

    std::uint64_t bufferedAmount() const { return bufferedAmount_.load() + queuedBytes_.load(); }
    std::uint64_t maxMessageSize() const { return maxMessageSize_.load(); }
    void watch(int change) { bufferedAmountWatchers_ += change; }
    void bufferedAmountChangeDelivered() { bufferedAmountChangePosted_.store(false); }

private:
    template <typename Work> void post(Work work)
    {
        poster_.post([weak = owner_, work = std::move(work)]() mutable {
            if (auto channel = weak.lock()) {
                work(*channel);
            }
        });
    }

    void reportBufferedAmountChange()
    {
        // Every message sent changes the amount; posting each change woke the
        // loop once more per message, for nothing unless a send waits.
        if (bufferedAmountWatchers_.load() > 0 && !bufferedAmountChangePosted_.exchange(true)) {
            post([](RtcDataChannel& channel) { channel.deliverBufferedAmountChange(); });
        }
    }

    void learnMaxMessageSize()
    {
        const auto transport = peer_->GetSctpTransport();
        if (!transport) {
            return;
        }
        const auto size = transport->Information().MaxMessageSize();
        if (size && std::isfinite(*size) && *size >= 1) {
            const double largest = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
            maxMessageSize_.store(*size >= largest ? std::numeric_limits<std::uint64_t>::max()
                                                   : static_cast<std::uint64_t>(*size));
        }
    }

    const rtc::scoped_refptr<webrtc::DataChannelInterface> channel_;
    const rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_;
    const EventPoster poster_;
    std::weak_ptr<RtcDataChannel> owner_;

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
};

std::shared_ptr<RtcDataChannel> RtcDataChannel::create(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                                                       rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer,
                                                       std::shared_ptr<RtcStack> stack, EventPoster poster)
{
    std::string label = channel->label();
    auto core = std::make_shared<Core>(std::move(channel), std::move(peer), poster);
    std::shared_ptr<RtcDataChannel> self(
        new RtcDataChannel(std::move(stack), std::move(poster), core, std::move(label)));
    core->observe(self);
    return self;
}

RtcDataChannel::RtcDataChannel(std::shared_ptr<RtcStack> stack, EventPoster poster, std::shared_ptr<Core> core,
                               std::string label)
    : stack_(std::move(stack)), poster_(std::move(poster)), core_(std::move(core)), label_(std::move(label))
{
}

RtcDataChannel::~RtcDataChannel()
{
    // Unregistered after the sends and the close posted before; the stack's
    // channel is let go there too, so the loop does not wait for that thread.
    stack_->signalingThread()->PostTask([core = std::move(core_)] { core->unobserve(); });
}

std::uint64_t RtcDataChannel::bufferedAmount() const
{
    return core_->bufferedAmount();
}

std::optional<std::uint64_t> RtcDataChannel::maxMessageSize() const
{
    const std::uint64_t size = core_->maxMessageSize();
    if (size == 0) {
        return std::nullopt;
    }
    return size;
}

void RtcDataChannel::watchBufferedAmount()
{
    core_->watch(1);
}

void RtcDataChannel::unwatchBufferedAmount()
{
    core_->watch(-1);
}

bool RtcDataChannel::send(const std::uint8_t* data, std::size_t size, bool binary)
{
    const std::uint64_t limit = std::min(stackMaxMessageSize, maxMessageSize().value_or(stackMaxMessageSize));
    if (size > limit) {
        return false; // refused here rather than losing the whole channel
    }
    if (state_ == DataChannelState::closing || state_ == DataChannelState::closed) {
        return false;
    }
    // Handed over without waiting for the signaling thread: a blocking trip
    // there per message was two thread switches each way. Tasks run in order,
    // so messages keep theirs and a later close comes after them; what is
    // queued counts as buffered, so senders pace on it as on the stack's own.
    if (core_->queue(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(data, size), binary))) {
        stack_->signalingThread()->PostTask([core = core_] { core->sendQueued(); });
    }
    return true;
}

void RtcDataChannel::setEvents(DataChannelEvents events)
{
    events_ = std::move(events);
    eventsSet_ = true;
    if (!pending_.empty() && !flushPosted_) {
        flushPosted_ = true;
        poster_.post([weak = weak_from_this()] {
            if (auto channel = weak.lock()) {
                channel->flushPending();
            }
        });
    }
}

void RtcDataChannel::close()
{
    stack_->signalingThread()->PostTask([core = core_] { core->close(); });
}

void RtcDataChannel::receive(Event event)
{
    if (const auto* state = std::get_if<DataChannelState>(&event)) {
        state_ = *state;
    }
    if (!eventsSet_ || !pending_.empty()) {
        if (const auto* message = std::get_if<Message>(&event)) {
            pendingBytes_ += message->data.size();
            if (pendingBytes_ > maxPendingBytes) {
                close();
                return;
            }
        }
        pending_.push_back(std::move(event));
        return;
    }
    deliver(event);
}

void RtcDataChannel::flushPending()
{
    flushPosted_ = false;
    while (eventsSet_ && !pending_.empty()) {
        Event event = std::move(pending_.front());
        pending_.pop_front();
        if (const auto* message = std::get_if<Message>(&event)) {
            pendingBytes_ -= message->data.size();
        }
        deliver(event);
    }
}

void RtcDataChannel::deliver(Event& event)
{
    // Handlers are copied first: a handler may replace them while it runs.
    if (auto* state = std::get_if<DataChannelState>(&event)) {
        if (auto onState = events_.onState) {
            onState(*state);
        }
    } else if (auto* message = std::get_if<Message>(&event)) {
        if (auto onMessage = events_.onMessage) {
            onMessage(std::move(message->data), message->binary);
        }
    }
}

void RtcDataChannel::deliverBufferedAmountChange()
{
    core_->bufferedAmountChangeDelivered();
    if (auto onChange = events_.onBufferedAmountChange) {
        onChange();
    }
}

} // namespace tessaport
