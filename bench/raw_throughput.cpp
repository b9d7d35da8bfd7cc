#include "raw_throughput.hpp"

#include "connection/peer_connection.hpp"
#include "connection/stack_pair.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace tessaport::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t partSize = 255752; // the largest data part of a transfer
constexpr std::uint64_t bufferedThreshold = 1048576; // the sender's brake
constexpr auto waitStep = std::chrono::milliseconds(10);
constexpr auto stallLimit = std::chrono::seconds(30);

void failOnLoss(const testing::StackPair& pair)
{
    for (const testing::Peer* side : {&pair.offerer, &pair.answerer}) {
        if (side->saw(PeerConnectionState::failed) || side->saw(PeerConnectionState::closed)) {
            throw std::runtime_error("the peer connection was lost");
        }
    }
    if (pair.channel->state() == DataChannelState::closed || pair.remote->state() == DataChannelState::closed) {
        throw std::runtime_error("the channel closed");
    }
}

} // namespace

Throughput measureRawThroughput(std::uint64_t bytes)
{
    testing::StackPair pair;
    // Each side has a stack of its own, as on two machines: one shared network
    // thread would do both sides' packet work on one core.
    pair.offerer.factory = makeStackPeerConnectionFactory();
    pair.answerer.factory = makeStackPeerConnectionFactory();
    pair.answerer.listenToReceivedChannels = false; // counted below, not kept
    DataChannelOptions reliable;
    reliable.ordered = true;
    pair.connect(reliable);

    std::uint64_t received = 0;
    Clock::time_point lastArrival = Clock::now();
    pair.remote->setEvents({{},
                            [&](std::vector<std::uint8_t> data, bool) {
                                received += data.size();
                                lastArrival = Clock::now();
                            },
                            {}});
    // A change of the buffered amount wakes the loop; the handler itself has nothing to do.
    pair.channel->setEvents({{}, {}, [] {}});
    pair.channel->watchBufferedAmount();

    std::vector<std::uint8_t> part(partSize);
    for (std::size_t i = 0; i < part.size(); ++i) {
        part[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    const auto start = Clock::now();
    const double cpuAtStart = processCpuSeconds();
    lastArrival = start;
    std::uint64_t sent = 0;
    while (sent < bytes) {
        if (pair.channel->bufferedAmount() >= bufferedThreshold) {
            failOnLoss(pair);
            pair.io.run_one_for(waitStep);
            continue;
        }
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), bytes - sent));
        if (!pair.channel->send(part.data(), size, true)) {
            throw std::runtime_error("the channel refused a message");
        }
        sent += size; // arrivals are taken while the sender waits, as a sending coroutine would
    }
    while (received < bytes) {
        failOnLoss(pair);
        if (Clock::now() - lastArrival > stallLimit) {
            throw std::runtime_error("the transfer stalled");
        }
        pair.io.run_one_for(waitStep);
    }
    const Throughput result{received, std::chrono::duration<double>(lastArrival - start).count(),
                            processCpuSeconds() - cpuAtStart};
    pair.channel->unwatchBufferedAmount();
    pair.channel->setEvents({});
    pair.remote->setEvents({});
    pair.close();
    return result;
}

} // namespace tessaport::bench
