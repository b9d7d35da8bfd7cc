#include "connection/local_signaling_hub.hpp"

#include "wire/signaling_message.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessaport {
namespace {

constexpr std::chrono::milliseconds kDeliveryDelay{1};

struct Message {
    std::string from; // own id of the sending transport
    SignalingMessage message;
};

// One side of a code: the transport that last announced itself there, its
// announcement, and the messages from the opposite side that it has not
// received yet.
struct Side {
    std::string id;
    std::weak_ptr<LocalSignaling> transport;
    std::optional<Message> announcement;
    std::deque<Message> waiting;
};

struct Rendezvous {
    Side initiator;
    Side other;
};

struct Batch {
    std::shared_ptr<LocalSignaling> to;
    std::deque<Message> messages;
};

Batch takeWaiting(Side& side)
{
    // A side whose transport is closed or gone has ended its attempt; what
    // waits for that side waits for the transport of its next attempt.
    auto transport = side.transport.lock();
    if (side.id.empty() || !transport || transport->isClosed()) {
        return {};
    }
    return {std::move(transport), std::exchange(side.waiting, {})};
}

} // namespace

struct LocalSignalingHub::State {
    std::unordered_map<std::string, Rendezvous> rendezvous;
    // Each delivery is due strictly after the one before, so timers fire in call order.
    std::chrono::steady_clock::time_point lastDue;
};

LocalSignalingHub::LocalSignalingHub() : state_(std::make_unique<State>())
{
}

LocalSignalingHub::~LocalSignalingHub() = default;

LocalSignalingHub& LocalSignalingHub::instance()
{
    static LocalSignalingHub hub;
    return hub;
}

void LocalSignalingHub::deliver(std::shared_ptr<LocalSignaling> transport, SignalingMessage message)
{
    if (!transport) {
        return;
    }
    const auto due = std::max(std::chrono::steady_clock::now() + kDeliveryDelay,
                              state_->lastDue + std::chrono::steady_clock::duration(1));
    state_->lastDue = due;
    auto timer = std::make_shared<boost::asio::steady_timer>(transport->executor(), due);
    timer->async_wait([this, timer, transport = std::move(transport),
                       message = std::move(message)](const boost::system::error_code& error) {
        if (error) {
            return;
        }
        try {
            process(transport, message);
        } catch (const std::exception&) {
            // A message the hub cannot handle is dropped; the loop goes on.
        }
    });
}

void LocalSignalingHub::process(const std::shared_ptr<LocalSignaling>& from, const SignalingMessage& message)
{
    if (!message.code) {
        return;
    }
    const bool announcement = message.type == kPeerMessage;
    if (announcement && !message.initiator) {
        return;
    }

    Rendezvous& rendezvous = state_->rendezvous[*message.code];
    if (announcement) {
        const bool initiator = *message.initiator;
        Side& side = initiator ? rendezvous.initiator : rendezvous.other;
        Side& opposite = initiator ? rendezvous.other : rendezvous.initiator;
        if (side.id != from->ownId()) {
            // A new attempt on this side: nothing its predecessor still had
            // queued may reach the opposite side.
            const std::string replaced = side.id;
            std::erase_if(opposite.waiting, [&](const Message& message) { return message.from == replaced; });
            side.id = from->ownId();
            side.transport = from;
            // The opposite side's announcement may have gone to the transport
            // this one replaces; the new attempt needs it too (its key share),
            // unless that side is between attempts and will announce again.
            const bool queued = std::any_of(side.waiting.begin(), side.waiting.end(), [](const Message& waiting) {
                return waiting.message.type == kPeerMessage;
            });
            const auto oppositeTransport = opposite.transport.lock();
            const bool current = oppositeTransport && !oppositeTransport->isClosed() && opposite.announcement &&
                opposite.announcement->from == opposite.id;
            if (current && !queued) {
                side.waiting.push_front(*opposite.announcement);
            }
        }
        side.announcement = Message{from->ownId(), message};
    }

    Side* recipient = nullptr;
    if (rendezvous.initiator.id == from->ownId()) {
        recipient = &rendezvous.other;
    } else if (rendezvous.other.id == from->ownId()) {
        recipient = &rendezvous.initiator;
    }
    // A transport that has not announced itself for this code is not relayed.
    if (recipient != nullptr && recipient->waiting.size() < kMaxWaiting) {
        recipient->waiting.push_back({from->ownId(), message});
    }

    Batch batches[] = {takeWaiting(rendezvous.initiator), takeWaiting(rendezvous.other)};
    for (const Batch& batch : batches) {
        if (!batch.to) {
            continue;
        }
        for (const Message& waiting : batch.messages) {
            batch.to->dispatch(waiting.message);
        }
    }
}

} // namespace tessaport
