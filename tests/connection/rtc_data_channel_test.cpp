/*
 * Tests data channels between an offering and an answering connection: delivery, closing, late
 * listeners, size limits and buffer reports. Most data flows from channel, the offerer's end, to
 * remote, the answerer's end, while records collect the states and messages each end reports.
 * Tests either call connect() or, to step in before the channel opens, create the connections and
 * channel, attach a record and negotiate themselves. Conditions are awaited with runUntil, because
 * events arrive later than the calls that cause them.
 */
#include "rtc_pair.hpp"

namespace tessaport::testing {
namespace {

using DataChannelTest = RtcPairTest;

// The largest data part a transfer sends: an 8-byte position and 255744 bytes.
constexpr std::size_t largestPart = 255752;

// Builds 307 messages that mix text, multi-byte text and binary data from 8 to 255752 bytes. The
// seed makes the two directions differ, so a message delivered to the wrong side would show in the
// comparison.
std::vector<Message> mixedMessages(std::uint8_t seed)
{
    // The second text is split into two literals because the e after \x9F would otherwise be read
    // as part of the hex escape.
    std::vector<Message> messages{
        textMessage(R"({"type":"request_data","id":"a/b.txt","start":0})"),
        textMessage("gr\xC3\xBC\xC3\x9F"
                    "e \xE2\x9C\x93"),
        binaryMessage(8, seed),
        binaryMessage(largestPart, seed),
        textMessage(R"({"type":"finished"})"),
    };
    // Covers each byte value once, zero included, so cutting at a null byte or converting to text
    // would be noticed.
    std::vector<std::uint8_t> everyByte(256);
    for (int i = 0; i < 256; ++i) {
        everyByte[i] = static_cast<std::uint8_t>(i);
    }
    messages.push_back({everyByte, true});
    // A burst sent without waiting, of sizes that differ so a lost or swapped one shows.
    for (int i = 0; i < 300; ++i) {
        // Sizes run from 1000 to 1299 bytes. The fill seed wraps at 256, so with seed 1 it is 0
        // again at i = 255, but the size still tells the messages apart.
        messages.push_back(binaryMessage(1000 + i, static_cast<std::uint8_t>(seed + i)));
    }
    messages.push_back(textMessage("last"));
    return messages;
}

TEST_F(DataChannelTest, MessagesArriveIntactAndInOrderBothWays)
{
    connect();
    const std::vector<Message> forth = mixedMessages(1);
    const std::vector<Message> back = mixedMessages(2);

    // Sends alternate between the two ends so that both directions are busy at once. The bounds
    // checks allow lists of different lengths.
    for (std::size_t i = 0; i < std::max(forth.size(), back.size()); ++i) {
        if (i < forth.size()) {
            ASSERT_TRUE(sendMessage(*channel, forth[i])) << "message " << i;
        }
        if (i < back.size()) {
            ASSERT_TRUE(sendMessage(*remote, back[i])) << "message " << i;
        }
    }

    // Waiting for at least the expected count lets a surplus message end the wait too; the full
    // comparison below then fails on it.
    ASSERT_TRUE(runUntil([&] {
        return remoteRecord().messages.size() >= forth.size() && record.messages.size() >= back.size();
    })) << "arrived: "
        << remoteRecord().messages.size() << " and " << record.messages.size();
    EXPECT_TRUE(remoteRecord().messages == forth);
    EXPECT_TRUE(record.messages == back);
    EXPECT_FALSE(record.offLoop || remoteRecord().offLoop) << "an event was delivered off the loop";
}

// Small messages are queued for the stack without waiting: a close right
// behind them must not overtake them.
TEST_F(DataChannelTest, MessagesSentJustBeforeClosingArriveFirst)
{
    connect();
    std::vector<Message> sent;
    for (int i = 0; i < 50; ++i) {
        sent.push_back(binaryMessage(100 + i, static_cast<std::uint8_t>(i)));
        ASSERT_TRUE(sendMessage(*channel, sent.back()));
    }
    channel->close();

    // The comparison follows directly on the closed event, so a message still missing at that
    // point counts as overtaken.
    ASSERT_TRUE(runUntil([&] { return remoteRecord().saw(DataChannelState::closed); }));
    EXPECT_TRUE(remoteRecord().messages == sent) << "arrived: " << remoteRecord().messages.size();
}

TEST_F(DataChannelTest, ClosingOneSideClosesBoth)
{
    connect();

    channel->close();

    ASSERT_TRUE(runUntil([&] { return remoteRecord().saw(DataChannelState::closed); }));
    ASSERT_TRUE(runUntil([&] { return record.saw(DataChannelState::closed); }));
    EXPECT_EQ(remote->state(), DataChannelState::closed);
    // Sending on a closed channel has to report false on either end, whichever side began the
    // close.
    EXPECT_FALSE(sendMessage(*channel, textMessage("too late")));
    EXPECT_FALSE(sendMessage(*remote, textMessage("too late")));
}

TEST_F(DataChannelTest, ChannelTakenOverLateReplaysOpenThenMessages)
{
    // Set before the connections are created, so the received channel stays without a listener
    // until the test attaches one.
    answerer.listenToReceivedChannels = false;
    createConnections();
    channel = await(offerer.connection->createDataChannel(channelLabel, productOptions()));
    record.listen(*channel);
    negotiate();
    ASSERT_TRUE(runUntil([&] {
        return record.saw(DataChannelState::open) && !answerer.receivedChannels.empty() &&
            answerer.receivedChannels[0]->state() == DataChannelState::open;
    }));
    const Message early = textMessage("sent before the receiver listened");
    ASSERT_TRUE(sendMessage(*channel, early));
    // Nothing reports the arrival of a message nobody listens for, so the loop simply runs for a
    // fixed time to let it come in.
    runFor(std::chrono::milliseconds(100));

    ChannelRecord late;
    late.listen(*answerer.receivedChannels[0]);

    ASSERT_TRUE(runUntil([&] { return !late.messages.empty(); }));
    // The channel opened before this record was attached, so its single open state can only be a
    // replay.
    EXPECT_EQ(late.states, std::vector{DataChannelState::open});
    EXPECT_EQ(late.messages, std::vector{early});
    // The record is a local while the fixture keeps the channel, so the handlers are removed
    // before the record goes away.
    answerer.receivedChannels[0]->setEvents({});
}

TEST_F(DataChannelTest, DataNobodyTakesOverIsBoundedByClosingTheChannel)
{
    answerer.listenToReceivedChannels = false;
    createConnections();
    channel = await(offerer.connection->createDataChannel(channelLabel, productOptions()));
    record.listen(*channel);
    negotiate();
    ASSERT_TRUE(runUntil([&] { return record.saw(DataChannelState::open); }));
    const Message part = binaryMessage(largestPart, 6);

    // The loop ends after 70 parts at most: 69 * 255752 = 17646888 is still within 17 MiB
    // (17825792), 70 * 255752 is not. The channel has to close by then or shortly after.
    for (std::size_t sent = 0; sent <= 17 * 1024 * 1024 && !record.saw(DataChannelState::closed);
         sent += part.data.size()) {
        // Keeps less than 1 MiB queued on the sending side, so the data piles up at the receiver,
        // whose limit is under test.
        ASSERT_TRUE(runUntil([&] { return channel->bufferedAmount() < 1048576; }));
        // A refused send is accepted only if the close has already been seen; otherwise it is a
        // failure.
        ASSERT_TRUE(sendMessage(*channel, part) || record.saw(DataChannelState::closed));
    }

    ASSERT_TRUE(runUntil([&] { return record.saw(DataChannelState::closed); }));
    ASSERT_EQ(answerer.receivedChannels.size(), 1u);
    EXPECT_EQ(answerer.receivedChannels[0]->state(), DataChannelState::closed);
}

TEST_F(DataChannelTest, MessageSizeIsKnownOnceOpenAndLargerMessagesAreRefused)
{
    createConnections();
    channel = await(offerer.connection->createDataChannel(channelLabel, productOptions()));
    // Before negotiation there is no agreed limit, which is reported as nullopt and not as zero.
    EXPECT_EQ(channel->maxMessageSize(), std::nullopt);
    record.listen(*channel);
    negotiate();
    ASSERT_TRUE(runUntil([&] {
        return record.saw(DataChannelState::open) && !answerer.receivedChannels.empty() &&
            answerer.receivedRecords[0].saw(DataChannelState::open);
    }));
    remote = answerer.receivedChannels[0];

    ASSERT_TRUE(channel->maxMessageSize().has_value());
    EXPECT_EQ(*channel->maxMessageSize(), 262144u);
    EXPECT_EQ(remote->maxMessageSize(), channel->maxMessageSize());

    // Exactly 262144 bytes must pass and one byte more must be refused. The refusal must neither
    // close the channel nor leave a trace at the receiver, which sees just the messages before and
    // after it.
    const Message largest = binaryMessage(262144, 3);
    const Message after = textMessage("the channel lives on");
    EXPECT_TRUE(sendMessage(*channel, largest));
    EXPECT_FALSE(sendMessage(*channel, binaryMessage(262145, 4)));
    EXPECT_TRUE(sendMessage(*channel, after));

    ASSERT_TRUE(runUntil([&] { return remoteRecord().messages.size() >= 2; }));
    EXPECT_EQ(remoteRecord().messages, (std::vector{largest, after}));
    EXPECT_EQ(remote->state(), DataChannelState::open);
}

TEST_F(DataChannelTest, BufferedAmountRisesWhileQueuedAndFallsBackWithEventsWhileWatched)
{
    connect();
    // Twelve alternating sends make six of each size, 6 * 255752 + 6 * 1000 = 1540512 bytes per
    // burst.
    const Message part = binaryMessage(largestPart, 5);
    const Message small = binaryMessage(1000, 6);
    // Beyond what the transport takes at once, yet about what a sender keeps
    // queued: an unpaced burst of several MiB overflows the loopback socket
    // on a loaded machine, and the retransmissions then outlast the test.
    constexpr int parts = 12;
    std::uint64_t highest = 0;

    channel->watchBufferedAmount();
    for (int i = 0; i < parts; ++i) {
        ASSERT_TRUE(sendMessage(*channel, i % 2 == 0 ? part : small));
        // The peak is kept instead of the last reading, since the amount may fall again during the
        // burst.
        highest = std::max(highest, channel->bufferedAmount());
    }

    EXPECT_GT(highest, 0u);
    ASSERT_TRUE(runUntil([&] { return remoteRecord().messages.size() == parts; }));
    ASSERT_TRUE(runUntil([&] { return channel->bufferedAmount() == 0; }));
    EXPECT_GT(record.bufferedAmountChanges, 0);

    channel->unwatchBufferedAmount();
    const int changesWatched = record.bufferedAmountChanges;
    for (int i = 0; i < parts; ++i) {
        ASSERT_TRUE(sendMessage(*channel, i % 2 == 0 ? part : small));
    }
    // The record still holds the first burst, so the expected count is 24, not 12.
    ASSERT_TRUE(runUntil([&] { return remoteRecord().messages.size() == 2 * parts; }));
    ASSERT_TRUE(runUntil([&] { return channel->bufferedAmount() == 0; }));
    // One report may have been on its way when the watch ended.
    EXPECT_LE(record.bufferedAmountChanges, changesWatched + 1);
}

TEST_F(DataChannelTest, ChannelsWithoutIdGetTheirOwn)
{
    createConnections();
    auto first = await(offerer.connection->createDataChannel("first", {}));
    auto second = await(offerer.connection->createDataChannel("second", {}));
    ChannelRecord firstRecord;
    ChannelRecord secondRecord;
    firstRecord.listen(*first);
    secondRecord.listen(*second);
    negotiate();

    ASSERT_TRUE(runUntil([&] {
        return firstRecord.saw(DataChannelState::open) && secondRecord.saw(DataChannelState::open) &&
            answerer.receivedChannels.size() == 2;
    }));
    // Both channels were created before negotiation, and they must be received in the order of
    // their creation.
    EXPECT_EQ(answerer.receivedChannels[0]->label(), "first");
    EXPECT_EQ(answerer.receivedChannels[1]->label(), "second");
    // The records are destroyed before the channels, being declared after them, so the handlers
    // have to be detached first.
    first->setEvents({});
    second->setEvents({});
}

TEST_F(DataChannelTest, NegotiatedChannelOpensOnBothSidesWithoutAnnouncement)
{
    createConnections();
    DataChannelOptions options;
    // With negotiated set, each side creates the channel itself and the shared id 5 pairs the two
    // ends. That is why the answerer's list of received channels must stay empty.
    options.negotiated = true;
    options.id = 5;
    channel = await(offerer.connection->createDataChannel(channelLabel, options));
    remote = await(answerer.connection->createDataChannel(channelLabel, options));
    record.listen(*channel);
    ChannelRecord remoteSide;
    remoteSide.listen(*remote);
    negotiate();

    ASSERT_TRUE(runUntil([&] { return record.saw(DataChannelState::open) && remoteSide.saw(DataChannelState::open); }));
    const Message hello = textMessage("hello");
    ASSERT_TRUE(sendMessage(*channel, hello));
    ASSERT_TRUE(runUntil([&] { return !remoteSide.messages.empty(); }));
    EXPECT_EQ(remoteSide.messages.front(), hello);
    EXPECT_TRUE(answerer.receivedChannels.empty());
    remote->setEvents({});
}

} // namespace
} // namespace tessaport::testing
