/*
 * Connects two PeerLink objects through LocalSignaling inside one io_context and reads the outcome
 * from fake peer connections. Both links use the same code but have a transport each, so whatever
 * one fake receives must have crossed the signaling. The first run of the loop carries the offer
 * and the answer; a second run carries one candidate in each direction, which the test raises by
 * hand through the fakes' events.
 */
#include "connection/local_signaling.hpp"
#include "connection/peer_link.hpp"
#include "fake_peer_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace tessaport {
namespace {

using testing::FakePeerConnectionFactory;

// A sending and a receiving side of one process meet through the in-process
// signaling: offer, answer and candidates reach the other peer connection.
TEST(InProcessPairingTest, TwoLinksNegotiateThroughTheHub)
{
    boost::asio::io_context io;
    auto factory = std::make_shared<FakePeerConnectionFactory>();
    setPeerConnectionFactory(factory);
    const std::string code = "pairing-negotiate";

    auto sender = std::make_shared<PeerLink>(std::make_shared<LocalSignaling>(io.get_executor()), code);
    auto receiver = std::make_shared<PeerLink>(std::make_shared<LocalSignaling>(io.get_executor()), code);
    int senderChannels = 0;
    int receiverChannels = 0;
    sender->onChannel = [&](std::shared_ptr<DataChannel>) { ++senderChannels; };
    receiver->onChannel = [&](std::shared_ptr<DataChannel>) { ++receiverChannels; };
    // The answering side is spawned first, so its peer connection is created first and sits at
    // index 0 of the factory's list; swapping these two lines would swap the names taken from that
    // list below.
    boost::asio::co_spawn(io, sender->start({}, false), boost::asio::detached);
    boost::asio::co_spawn(io, receiver->start({}, true), boost::asio::detached);
    io.run();

    ASSERT_EQ(factory->created.size(), 2u);
    auto& answering = *factory->created[0];
    auto& offering = *factory->created[1];
    ASSERT_EQ(answering.remoteDescriptions.size(), 1u);
    EXPECT_EQ(answering.remoteDescriptions[0].type, "offer");
    EXPECT_EQ(answering.remoteDescriptions[0].sdp, offering.offerSdp());
    ASSERT_EQ(offering.remoteDescriptions.size(), 1u);
    EXPECT_EQ(offering.remoteDescriptions[0].type, "answer");
    EXPECT_EQ(offering.remoteDescriptions[0].sdp, answering.answerSdp());
    EXPECT_EQ(offering.channelLabel, code);
    EXPECT_EQ(receiverChannels, 1);
    EXPECT_EQ(senderChannels, 0);

    offering.events.onIceCandidate(IceCandidate{"candidate from the receiver", "0", 0});
    answering.events.onIceCandidate(IceCandidate{"candidate from the sender", "0", 0});
    // The first run ended for lack of work and left the context stopped; without the restart the
    // next run would return at once and deliver neither candidate.
    io.restart();
    io.run();
    ASSERT_EQ(answering.remoteCandidates.size(), 1u);
    EXPECT_EQ(answering.remoteCandidates[0].candidate, "candidate from the receiver");
    ASSERT_EQ(offering.remoteCandidates.size(), 1u);
    EXPECT_EQ(offering.remoteCandidates[0].candidate, "candidate from the sender");

    sender.reset();
    receiver.reset();
    setPeerConnectionFactory(nullptr);
}

} // namespace
} // namespace tessaport
