#include "rtc_pair.hpp"

namespace tessaport::testing {
namespace {

using PeerConnectionTest = RtcPairTest;

TEST_F(PeerConnectionTest, ChannelOpensOnBothSidesWithTheSameLabel)
{
    connect();

    EXPECT_EQ(channel->label(), channelLabel);
    EXPECT_EQ(remote->label(), channelLabel);
    EXPECT_EQ(channel->state(), DataChannelState::open);
    EXPECT_EQ(remote->state(), DataChannelState::open);
    EXPECT_EQ(answerer.receivedChannels.size(), 1u);
    EXPECT_TRUE(offerer.receivedChannels.empty());
    EXPECT_GT(candidatesSent, 0);
    EXPECT_TRUE(offerer.candidateErrors.empty()) << offerer.candidateErrors.front();
    EXPECT_TRUE(answerer.candidateErrors.empty()) << answerer.candidateErrors.front();
    EXPECT_TRUE(runUntil([&] {
        return offerer.saw(PeerConnectionState::connected) && answerer.saw(PeerConnectionState::connected);
    }));
    EXPECT_FALSE(offerer.offLoop || answerer.offLoop || record.offLoop || remoteRecord().offLoop)
        << "an event was delivered off the loop";
}

} // namespace
} // namespace tessaport::testing
