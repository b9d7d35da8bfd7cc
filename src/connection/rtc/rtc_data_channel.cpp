#include "connection/rtc/rtc_data_channel.hpp"

#include <api/sctp_transport_interface.h>
#include <rtc_base/copy_on_write_buffer.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

// Runs on the stack's signaling thread. The owner outlives every call: its
// destructor unregisters this observer on that thread first.
class RtcDataChannel::Observer final : public webrtc::DataChannelObserver {
public:
    Observer(RtcDataChannel& owner, std::weak_ptr<RtcDataChannel> weakOwner)
        : owner_(owner), weakOwner_(std::move(weakOwner))
    {
    }

    void OnStateChange() override
    {
        const DataChannelState state = toState(owner_.channel_->state());
        if (state == DataChannelState::open) {
            owner_.learnMaxMessageSize();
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
        owner_.bufferedAmount_.store(owner_.channel_->buffered_amount());
        owner_.reportBufferedAmountChange();
    }

    template <typename Work> void post(Work work)
    {
        owner_.poster_.post([weak = weakOwner_, work = std::move(work)]() mutable {
            if (auto channel = weak.lock()) {
                work(*channel);
            }
        });
    }

private:
    RtcDataChannel& owner_;
    const std::weak_ptr<RtcDataChannel> weakOwner_;
};

std::shared_ptr<RtcDataChannel> RtcDataChannel::create(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                                                       rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer,
                                                       rtc::Thread* signalingThread, EventPoster poster)
{
    std::shared_ptr<RtcDataChannel> self(
        new RtcDataChannel(std::move(channel), std::move(peer), signalingThread, std::move(poster)));
    self->observer_ = std::make_unique<Observer>(*self, self);
    const auto observe = [&self] {
        // A channel received from the peer may be open already; that state is
        // reported first, ahead of any message the stack kept for the observer.
        const DataChannelState state = toState(self->channel_->state());
        if (state != DataChannelState::connecting) {
            if (state == DataChannelState::open) {
                self->learnMaxMessageSize();
            }
            self->poster_.post([weak = std::weak_ptr(self), state] {
                if (auto channel = weak.lock()) {
                    channel->receive(state);
                }
            });
        }
        self->bufferedAmount_.store(self->channel_->buffered_amount());
        self->channel_->RegisterObserver(self->observer_.get());
    };
    if (signalingThread->IsCurrent()) {
        observe(); // the stack does not allow a blocking call into its own thread
    } else {
        signalingThread->BlockingCall([&observe] { observe(); });
    }
    return self;
}

RtcDataChannel::RtcDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                               rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer, rtc::Thread* signalingThread,
                               EventPoster poster)
    : channel_(std::move(channel)),
      peer_(std::move(peer)),
      signalingThread_(signalingThread),
      poster_(std::move(poster)),
      label_(channel_->label())
{
}

RtcDataChannel::~RtcDataChannel()
{
    channel_->UnregisterObserver();
}

std::uint64_t RtcDataChannel::bufferedAmount() const
{
    return bufferedAmount_.load() + queuedBytes_.load();
}

std::optional<std::uint64_t> RtcDataChannel::maxMessageSize() const
{
    const std::uint64_t size = maxMessageSize_.load();
    if (size == 0) {
        return std::nullopt;
    }
    return size;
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
    if (size >= queuedSizeLimit) {
        // Waited for: the trip is small beside a big part, and a sender that
        // queued big parts without waiting went slower (about 6 % at 70 MB/s).
        // Its task runs after the one that sends what is queued.
        return signalingThread_->BlockingCall([&] {
            const bool sent = channel_->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(data, size), binary));
            bufferedAmount_.store(channel_->buffered_amount());
            return sent;
        });
    }
    // A small message is handed over without waiting for the signaling
    // thread: a blocking trip there per message was two thread switches each
    // way, much of what a small item costs. Tasks run in order, so messages
    // keep theirs and a later close comes after them.
    bool first = false;
    {
        std::lock_guard lock(queueMutex_);
        first = queued_.empty();
        queued_.emplace_back(rtc::CopyOnWriteBuffer(data, size), binary);
        queuedBytes_ += size;
    }
    if (first) {
        signalingThread_->PostTask([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->sendQueued();
            }
        });
    }
    return true;
}

void RtcDataChannel::sendQueued()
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
    channel_->Close();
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

void RtcDataChannel::reportBufferedAmountChange()
{
    // Every message sent changes the amount; posting each change woke the
    // loop once more per message, for nothing unless a send waits.
    if (bufferedAmountWatchers_.load() > 0 && !bufferedAmountChangePosted_.exchange(true)) {
        observer_->post([](RtcDataChannel& channel) { channel.deliverBufferedAmountChange(); });
    }
}

void RtcDataChannel::deliverBufferedAmountChange()
{
    bufferedAmountChangePosted_.store(false);
    if (auto onChange = events_.onBufferedAmountChange) {
        onChange();
    }
}

void RtcDataChannel::learnMaxMessageSize()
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

} // namespace tessaport
