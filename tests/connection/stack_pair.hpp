/*
 * The calling thread runs the loop itself: handlers run only inside runUntil, runFor and the calls
 * built on them, such as await. createConnections wires each side's candidates to the other, and
 * negotiate passes the offer and then the answer across; candidates that come too early wait in
 * heldCandidates. connect does all of this with one channel and fills channel, record and remote.
 * Callbacks compare their thread with the one that installed them and note a mismatch in the
 * offLoop flags, for a test to check.
 */
#pragma once

// Two peer connections of the real WebRTC stack in one process, on one event
// loop, handing their descriptions and candidates to each other directly. The
// tests' fixture (rtc_pair.hpp) and the raw throughput bench run on it.

#include "connection/peer_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaport::testing {

// The default limit of runUntil, and so of await and connect too: a stack that hangs gives a
// failure instead of a test that never ends.
inline constexpr auto loopGuard = std::chrono::seconds(30);
inline const std::string channelLabel = "482913";

struct Message {
    std::vector<std::uint8_t> data;
    bool binary = false;
    bool operator==(const Message&) const = default;
};

inline Message textMessage(const std::string& text)
{
    return {std::vector<std::uint8_t>(text.begin(), text.end()), false};
}

// Fills the message with a pattern that can be rebuilt from size and seed, so a received message
// can be compared whole. With seed 7, byte 0 is 7, byte 1 is 38 and byte 8 is 255 % 251 = 4. The
// pattern repeats after 251 bytes.
inline Message binaryMessage(std::size_t size, std::uint8_t seed)
{
    Message message{std::vector<std::uint8_t>(size), true};
    for (std::size_t i = 0; i < size; ++i) {
        message.data[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
    }
    return message;
}

inline bool sendMessage(DataChannel& channel, const Message& message)
{
    return channel.send(message.data.data(), message.data.size(), message.binary);
}

// What one data channel reported, in order.
struct ChannelRecord {
    std::vector<DataChannelState> states;
    std::vector<Message> messages;
    int bufferedAmountChanges = 0;
    bool offLoop = false; // an event arrived on a thread other than the loop's

    bool saw(DataChannelState state) const { return std::find(states.begin(), states.end(), state) != states.end(); }

    // Call on the loop's thread, since the current thread is taken as the right one. The callbacks
    // keep `this`, so the record must stay at its address for as long as the channel may report.
    void listen(DataChannel& channel)
    {
        const auto loopThread = std::this_thread::get_id();
        channel.setEvents({
            [this, loopThread](DataChannelState state) {
                offLoop |= std::this_thread::get_id() != loopThread;
                states.push_back(state);
            },
            [this, loopThread](std::vector<std::uint8_t> data, bool binary) {
                offLoop |= std::this_thread::get_id() != loopThread;
                messages.push_back({std::move(data), binary});
            },
            [this, loopThread] {
                offLoop |= std::this_thread::get_id() != loopThread;
                ++bufferedAmountChanges;
            },
        });
    }
};

// One side of the pair.
struct Peer {
    // Where its peer connection comes from; unset: the process's factory.
    std::shared_ptr<PeerConnectionFactory> factory;
    std::shared_ptr<PeerConnection> connection;
    std::vector<PeerConnectionState> states;
    std::vector<std::shared_ptr<DataChannel>> receivedChannels;
    bool listenToReceivedChannels = true;
    // Sized up front and not grown in this struct: a reallocation would move records whose
    // addresses the channels' callbacks hold.
    std::vector<ChannelRecord> receivedRecords = std::vector<ChannelRecord>(8);
    std::vector<IceCandidate> heldCandidates; // until the remote description is set
    bool remoteDescriptionSet = false;
    std::vector<std::string> candidateErrors;
    int candidatesAdded = 0;
    bool offLoop = false;

    bool saw(PeerConnectionState state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
};

class StackPair {
public:
    // Throws std::runtime_error when the guard runs out first.
    void runUntilOrThrow(const std::function<bool()>& done, const std::string& what)
    {
        if (!runUntil(done)) {
            throw std::runtime_error(what);
        }
    }

    // Closes both sides while the loop still runs, so no report is left in flight.
    void close()
    {
        // Received channels lose their events first, so the close adds nothing to receivedRecords.
        // The offerer's own `channel` keeps its events.
        for (Peer* peer : {&offerer, &answerer}) {
            for (auto& channel : peer->receivedChannels) {
                channel->setEvents({});
            }
            if (peer->connection) {
                peer->connection->close();
            }
        }
        // Gives the reports posted by the two closes time to run while the peers they refer to
        // still exist.
        runFor(std::chrono::milliseconds(50));
    }

    // Runs the loop until `done` holds; false when the guard ran out first.
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = loopGuard)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The condition is tested before the deadline, so one that already holds gives true
        // whatever the limit.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            // Returns after one handler or 50 ms, so the deadline is noticed even when the loop
            // has nothing to do; the limit can be overrun by about that much.
            io.run_one_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    void runFor(std::chrono::milliseconds span)
    {
        const auto deadline = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < deadline) {
            // Runs at most one handler per call, hence the loop around it.
            io.run_one_until(deadline);
        }
    }

    // Runs `task` to its end on the loop and checks that it resumed there.
    template <typename T> T await(boost::asio::awaitable<T> task)
    {
        // An optional, so that T needs no default constructor. An exception from the task is kept
        // in `error` and thrown again below, in the caller, not in the loop.
        std::optional<T> result;
        std::exception_ptr error;
        bool done = false;
        const auto loopThread = std::this_thread::get_id();
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                result.emplace(co_await std::move(task));
                resumedOffLoop |= std::this_thread::get_id() != loopThread;
            },
            [&](std::exception_ptr e) {
                error = e;
                done = true;
            });
        if (!runUntil([&] { return done; })) {
            throw std::runtime_error("the loop guard ran out");
        }
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*result);
    }

    void await(boost::asio::awaitable<void> task)
    {
        // There is no optional<void>, so the task is wrapped into one that yields a bool and goes
        // through the other overload. It is passed as a parameter because the coroutine's frame
        // then owns it.
        auto wrapped = [](boost::asio::awaitable<void> inner) -> boost::asio::awaitable<bool> {
            co_await std::move(inner);
            co_return true;
        };
        await(wrapped(std::move(task)));
    }

    // The callbacks hold references to both peers and to this object, so all of them must outlive
    // the connection's reports. A StackPair cannot be moved, as its io_context cannot.
    std::shared_ptr<PeerConnection> createConnection(Peer& self, Peer& other, IceServerList iceServers = {})
    {
        const auto loopThread = std::this_thread::get_id();
        PeerConnectionEvents events;
        events.onIceCandidate = [this, &self, &other, loopThread](IceCandidate candidate) {
            self.offLoop |= std::this_thread::get_id() != loopThread;
            ++candidatesSent;
            // A candidate can be applied only once the other side has its remote description;
            // before that it is queued there. candidatesSent counts it in both cases, for both
            // sides together.
            if (other.remoteDescriptionSet) {
                addCandidate(other, std::move(candidate));
            } else {
                other.heldCandidates.push_back(std::move(candidate));
            }
        };
        events.onDataChannel = [&self, loopThread](std::shared_ptr<DataChannel> channel) {
            self.offLoop |= std::this_thread::get_id() != loopThread;
            // The number of channels received so far is the index of the new one's record, so this
            // must come before the push_back. The first channel gets record 0 and the eighth
            // record 7; a ninth is kept without a listener.
            if (self.listenToReceivedChannels && self.receivedChannels.size() < self.receivedRecords.size()) {
                self.receivedRecords[self.receivedChannels.size()].listen(*channel);
            }
            self.receivedChannels.push_back(std::move(channel));
        };
        events.onConnectionState = [&self, loopThread](PeerConnectionState state) {
            self.offLoop |= std::this_thread::get_id() != loopThread;
            self.states.push_back(state);
        };
        PeerConnectionFactory& factory = self.factory ? *self.factory : peerConnectionFactory();
        return await(factory.create(io.get_executor(), iceServers, std::move(events)));
    }

    // Does not wait for the outcome: it shows up later in candidatesAdded or candidateErrors, once
    // the loop has run. Nothing is thrown to the caller.
    void addCandidate(Peer& peer, IceCandidate candidate)
    {
        // Applied here so that held candidates and those added at once are reshaped alike; without
        // a function they pass unchanged.
        if (reshapeCandidate) {
            candidate = reshapeCandidate(std::move(candidate));
        }
        boost::asio::co_spawn(io, peer.connection->addIceCandidate(std::move(candidate)),
                              [&peer](std::exception_ptr error) {
                                  if (!error) {
                                      ++peer.candidatesAdded;
                                      return;
                                  }
                                  try {
                                      std::rethrow_exception(error);
                                  } catch (const std::exception& e) {
                                      peer.candidateErrors.push_back(e.what());
                                  }
                              });
    }

    void remoteDescriptionSet(Peer& peer)
    {
        peer.remoteDescriptionSet = true;
        // The exchange empties the queue, so a later description does not add the same candidates
        // again.
        for (auto& candidate : std::exchange(peer.heldCandidates, {})) {
            addCandidate(peer, std::move(candidate));
        }
    }

    void createConnections()
    {
        offerer.connection = createConnection(offerer, answerer);
        answerer.connection = createConnection(answerer, offerer);
    }

    // Offer, answer and candidates; channels made before this are negotiated.
    void negotiate()
    {
        // The order matters: the answerer can create its answer only after this step has set the
        // offer as its remote description.
        hand(offerer, answerer, await(offerer.connection->createOffer()), "offer");
        hand(answerer, offerer, await(answerer.connection->createAnswer()), "answer");
    }

    // `from` takes its description (of type `type`) as its own and `to` as the remote one.
    void hand(Peer& from, Peer& to, const SessionDescription& description, const std::string& type)
    {
        if (description.type != type) {
            throw std::runtime_error("the " + type + " came as " + description.type);
        }
        // Setting the local description starts candidate gathering, so candidates of `from` may
        // arrive while `to` still has no remote description. They are held until
        // remoteDescriptionSet releases them.
        await(from.connection->setLocalDescription(description));
        await(to.connection->setRemoteDescription(description));
        remoteDescriptionSet(to);
    }

    // The usual road: one channel from the offerer, open on both sides.
    void connect(const DataChannelOptions& options = productOptions())
    {
        createConnections();
        // Made before the negotiation so that the offer covers a data channel, and listened to at
        // once so that `record` sees it open.
        channel = await(offerer.connection->createDataChannel(channelLabel, options));
        record.listen(*channel);
        negotiate();
        runUntilOrThrow(
            [&] {
                // The two sides open at different moments, and the answerer's channel does not
                // exist until it is reported, so both are checked.
                return channel->state() == DataChannelState::open && !answerer.receivedChannels.empty() &&
                    answerer.receivedChannels[0]->state() == DataChannelState::open;
            },
            "the channel did not open on both sides");
        remote = answerer.receivedChannels[0];
    }

    // The options the transfer itself opens its channel with.
    static DataChannelOptions productOptions()
    {
        DataChannelOptions options;
        options.ordered = true;
        // Milliseconds in WebRTC. The channel is therefore ordered but only partly reliable: a
        // message that cannot be delivered in 5 s may be dropped.
        options.maxPacketLifeTime = 5000;
        options.protocol = "sctp";
        options.negotiated = false;
        options.id = 0;
        return options;
    }

    // The record of the first channel the answerer received; it stays empty if
    // listenToReceivedChannels was turned off before that.
    ChannelRecord& remoteRecord() { return answerer.receivedRecords[0]; }

    boost::asio::io_context io;
    // Without this guard an idle moment would stop the io_context, and later run calls would
    // return at once without running anything.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    Peer offerer;
    Peer answerer;
    std::function<IceCandidate(IceCandidate)> reshapeCandidate;
    int candidatesSent = 0;
    std::shared_ptr<DataChannel> channel; // the offerer's
    ChannelRecord record; // what the offerer's channel reported
    std::shared_ptr<DataChannel> remote; // the answerer's
    bool resumedOffLoop = false; // an awaited call resumed on a thread other than the loop's
};

} // namespace tessaport::testing
