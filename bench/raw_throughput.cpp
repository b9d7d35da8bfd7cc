#include "raw_throughput.hpp"

#include "common/with_error.hpp"
#include "connection/peer_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tessaport::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t partSize = 255752; // the largest data part of a transfer
constexpr std::uint64_t bufferedThreshold = 1048576; // the sender's brake
constexpr auto bufferedWaitStep = std::chrono::milliseconds(10);
constexpr auto stallLimit = std::chrono::seconds(30);

// Wakes a waiting coroutine early; a wake-up with nobody waiting is lost,
// which costs at most one wait step.
class Wakeup {
public:
    explicit Wakeup(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}

    void notify() { timer_.cancel(); }

    boost::asio::awaitable<void> wait(Clock::duration limit)
    {
        timer_.expires_after(limit);
        co_await timer_.async_wait(withError);
    }

private:
    boost::asio::steady_timer timer_;
};

// Each side has a stack of its own, as on two machines: one shared network
// thread would do both sides' packet work on one core.
struct Side {
    std::shared_ptr<PeerConnectionFactory> stack = makeStackPeerConnectionFactory();
    std::shared_ptr<PeerConnection> connection;
    std::vector<IceCandidate> heldCandidates; // until the remote description is set
    bool remoteDescriptionSet = false;
    std::optional<PeerConnectionState> state;
};

class RawRun {
public:
    RawRun(boost::asio::any_io_executor executor, std::uint64_t bytes)
        : executor_(executor), bytes_(bytes), wakeup_(executor), bufferWakeup_(executor)
    {
    }

    boost::asio::awaitable<Throughput> run()
    {
        co_await connect();
        const Throughput result = co_await push();
        channel_->setEvents({});
        remoteChannel_->setEvents({});
        channel_->close();
        sender_.connection->close();
        receiver_.connection->close();
        co_return result;
    }

private:
    boost::asio::awaitable<void> connect()
    {
        sender_.connection = co_await createConnection(sender_, receiver_);
        receiver_.connection = co_await createConnection(receiver_, sender_);

        DataChannelOptions reliable;
        reliable.ordered = true;
        channel_ = co_await sender_.connection->createDataChannel("bench", reliable);
        channel_->setEvents({
            [this](DataChannelState state) {
                senderState_ = state;
                wakeup_.notify();
            },
            {},
            [this] { bufferWakeup_.notify(); },
        });

        const SessionDescription offer = co_await sender_.connection->createOffer();
        co_await sender_.connection->setLocalDescription(offer);
        co_await receiver_.connection->setRemoteDescription(offer);
        co_await remoteDescriptionSet(receiver_);
        const SessionDescription answer = co_await receiver_.connection->createAnswer();
        co_await receiver_.connection->setLocalDescription(answer);
        co_await sender_.connection->setRemoteDescription(answer);
        co_await remoteDescriptionSet(sender_);

        const auto deadline = Clock::now() + stallLimit;
        while (senderState_ != DataChannelState::open || receiverState_ != DataChannelState::open) {
            failOnLoss();
            if (Clock::now() >= deadline) {
                throw std::runtime_error("the channel did not open");
            }
            co_await wakeup_.wait(std::chrono::milliseconds(100));
        }
    }

    boost::asio::awaitable<std::shared_ptr<PeerConnection>> createConnection(Side& self, Side& other)
    {
        PeerConnectionEvents events;
        events.onIceCandidate = [this, &other](IceCandidate candidate) {
            if (other.remoteDescriptionSet) {
                addCandidate(other, std::move(candidate));
            } else {
                other.heldCandidates.push_back(std::move(candidate));
            }
        };
        events.onDataChannel = [this](std::shared_ptr<DataChannel> channel) {
            remoteChannel_ = std::move(channel);
            remoteChannel_->setEvents({
                [this](DataChannelState state) {
                    receiverState_ = state;
                    wakeup_.notify();
                },
                [this](std::vector<std::uint8_t> data, bool) {
                    received_ += data.size();
                    lastArrival_ = Clock::now();
                    if (received_ >= bytes_) {
                        wakeup_.notify();
                    }
                },
                {},
            });
        };
        events.onConnectionState = [this, &self](PeerConnectionState state) {
            self.state = state;
            wakeup_.notify();
        };
        const IceServerList servers;
        auto connection = co_await self.stack->create(executor_, servers, std::move(events));
        co_return connection;
    }

    void addCandidate(Side& side, IceCandidate candidate)
    {
        boost::asio::co_spawn(executor_, side.connection->addIceCandidate(std::move(candidate)),
                              [](std::exception_ptr) {}); // a lost candidate only narrows the choice of routes
    }

    boost::asio::awaitable<void> remoteDescriptionSet(Side& side)
    {
        side.remoteDescriptionSet = true;
        for (auto& candidate : std::exchange(side.heldCandidates, {})) {
            addCandidate(side, std::move(candidate));
        }
        co_return;
    }

    boost::asio::awaitable<Throughput> push()
    {
        std::vector<std::uint8_t> part(partSize);
        for (std::size_t i = 0; i < part.size(); ++i) {
            part[i] = static_cast<std::uint8_t>(i * 131 + 7);
        }
        const auto start = Clock::now();
        const double cpuAtStart = processCpuSeconds();
        lastArrival_ = start;
        std::uint64_t sent = 0;
        while (sent < bytes_) {
            while (channel_->bufferedAmount() >= bufferedThreshold) {
                failOnLoss();
                co_await bufferWakeup_.wait(bufferedWaitStep);
            }
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), bytes_ - sent));
            if (!channel_->send(part.data(), size, true)) {
                throw std::runtime_error("the channel refused a message");
            }
            sent += size;
        }
        while (received_ < bytes_) {
            failOnLoss();
            if (Clock::now() - lastArrival_ > stallLimit) {
                throw std::runtime_error("the transfer stalled");
            }
            co_await wakeup_.wait(std::chrono::milliseconds(100));
        }
        co_return Throughput{received_, std::chrono::duration<double>(lastArrival_ - start).count(),
                             processCpuSeconds() - cpuAtStart};
    }

    void failOnLoss() const
    {
        for (const Side* side : {&sender_, &receiver_}) {
            if (side->state == PeerConnectionState::failed || side->state == PeerConnectionState::closed) {
                throw std::runtime_error("the peer connection was lost");
            }
        }
        if (senderState_ == DataChannelState::closed || receiverState_ == DataChannelState::closed) {
            throw std::runtime_error("the channel closed");
        }
    }

    boost::asio::any_io_executor executor_;
    const std::uint64_t bytes_;
    Wakeup wakeup_;
    Wakeup bufferWakeup_;
    Side sender_;
    Side receiver_;
    std::shared_ptr<DataChannel> channel_;
    std::shared_ptr<DataChannel> remoteChannel_;
    DataChannelState senderState_ = DataChannelState::connecting;
    DataChannelState receiverState_ = DataChannelState::connecting;
    std::uint64_t received_ = 0;
    Clock::time_point lastArrival_;
};

} // namespace

Throughput measureRawThroughput(std::uint64_t bytes)
{
    boost::asio::io_context io;
    std::optional<Throughput> result;
    std::exception_ptr error;
    {
        RawRun run(io.get_executor(), bytes);
        boost::asio::co_spawn(io, run.run(), [&](std::exception_ptr e, Throughput measured) {
            error = e;
            result = measured;
            io.stop();
        });
        io.run();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return *result;
}

} // namespace tessaport::bench
