// The task runner with a scripted peer: which endings of an attempt start a
// new one, how many there are at most, and a cancel before any channel.

#include "scripted_peer.hpp"

#include "transfer/send_files_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessaport::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The item holds 100 bytes and its declared size is 100 as well. The tests request it by the id
// "item", the same string as its name, so renaming it here means changing those requests too.
std::shared_ptr<SendFilesTask> oneItemTask()
{
    TransferItem item{.name = "item", .bytes = Bytes(100, 1), .size = 100};
    return std::make_shared<SendFilesTask>(std::vector<TransferItem>{item});
}

Json request(const std::string& id, std::int64_t start)
{
    return Json{{"id", id}, {"startpos", start}};
}

class TransferEngineTest : public ::testing::Test {
protected:
    ScriptedPeer peer;

    // Opens the attempt's channel and runs until the sender's list has gone out.
    ScriptedChannel& openWithList(std::size_t attempt)
    {
        ScriptedChannel& channel = peer.openChannel(attempt);
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void and this
        // one returns the channel. If the list never goes out, the test is marked failed but
        // carries on.
        EXPECT_TRUE(peer.runUntil([&] { return !channel.commands().empty(); }));
        return channel;
    }
};

class TransferEngineLostPeer : public TransferEngineTest, public ::testing::WithParamInterface<PeerConnectionState> {};

TEST_P(TransferEngineLostPeer, EndsTheAttemptDisconnectedAndStartsANewOne)
{
    peer.start(oneItemTask());
    ScriptedChannel& first = openWithList(0);
    // Asks for the item from byte 50 of 100, so the connection is lost after the peer has moved on
    // from the list to the item.
    first.deliverCommand("request_data", request("item", 50));
    peer.runReady();

    // The channel itself stays open, as the stack leaves it when the peer vanishes.
    peer.reportConnectionState(GetParam());
    ScriptedChannel& second = openWithList(1);

    // The script never closed this channel, so finding it closed is the task's own doing.
    EXPECT_TRUE(first.closed());
    EXPECT_TRUE(peer.peerConnectionClosed(0));
    EXPECT_EQ(peer.task().error(), TaskError::disconnected);
    EXPECT_EQ(peer.codes.size(), 2u) << "each attempt asks for a code afresh";
    EXPECT_THAT(second.commandTypes(), ElementsAre("data_list")) << "the list goes out again";

    second.deliverCommand("finished");
    ASSERT_TRUE(peer.runToResult());
    EXPECT_EQ(peer.result, TaskResult::success);
}

INSTANTIATE_TEST_SUITE_P(States, TransferEngineLostPeer,
                         ::testing::Values(PeerConnectionState::failed, PeerConnectionState::closed),
                         [](const auto& info) {
                             return info.param == PeerConnectionState::failed ? "failed" : "closed";
                         });

TEST_F(TransferEngineTest, CancelWhileConnectingEndsAtOnceAndSendsNothing)
{
    // Has to come before the start, or the connection could be made before the cancel.
    peer.holdPeerConnections();
    peer.start(oneItemTask());
    ASSERT_TRUE(peer.runUntil([&] { return peer.heldPeerConnections() == 1; }));

    peer.task().cancel();
    // The result must arrive while the connection is still held back, which shows that cancelling
    // does not wait for it.
    ASSERT_TRUE(peer.runToResult());
    EXPECT_EQ(peer.result, TaskResult::cancelled);

    // The peer connection that was on its way is closed when it comes.
    peer.releasePeerConnections();
    ASSERT_TRUE(peer.runUntil([&] { return peer.peerConnections() == 1 && peer.peerConnectionClosed(0); }));
    // Runs what is still queued, so that a late attach or send would show up in the checks below.
    peer.runReady();
    ASSERT_NE(peer.channel(0), nullptr);
    EXPECT_FALSE(peer.channel(0)->attached());
    EXPECT_THAT(peer.channel(0)->sent(), IsEmpty());
    EXPECT_EQ(peer.codes.size(), 1u);
}

// What the scripted peer does to each attempt once its channel is open.
enum class AttemptEnding { channelCloses, sendRefused, peerError, closesThenRefused };

struct RetryCase {
    std::string name;
    AttemptEnding ending;
    // Attempts expected in total, the first included. It bounds the loop in the test and is also
    // the number of codes expected.
    std::size_t attempts;
    TaskError error;
    friend void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }
};

class TransferEngineRetry : public TransferEngineTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(TransferEngineRetry, OnlyADisconnectedAttemptIsFollowedByAnother)
{
    const RetryCase& c = GetParam();
    peer.start(oneItemTask());
    for (std::size_t attempt = 0; attempt < c.attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        // The first turn closed its channel as usual. From here on connections are refused, so the
        // second attempt has no channel to open and the loop stops.
        if (c.ending == AttemptEnding::closesThenRefused && attempt == 1) {
            peer.refusePeerConnections();
            break;
        }
        ScriptedChannel& channel = openWithList(attempt);
        switch (c.ending) {
        case AttemptEnding::channelCloses:
        case AttemptEnding::closesThenRefused:
            channel.reportClosed();
            break;
        case AttemptEnding::sendRefused:
            // The list is already out, so the refusal hits what the task sends in answer to the
            // request on the next line.
            channel.refuseSends();
            channel.deliverCommand("request_data", request("item", 0));
            break;
        case AttemptEnding::peerError:
            channel.deliverCommand("error");
            break;
        }
        ASSERT_TRUE(peer.runUntil([&] { return channel.closed(); }));
    }
    ASSERT_TRUE(peer.runToResult());

    EXPECT_EQ(peer.result, TaskResult::failed);
    EXPECT_EQ(peer.task().error(), c.error);
    // Codes count attempts even where no channel opens: closesThenRefused opens one channel but
    // expects two codes.
    EXPECT_EQ(peer.codes.size(), c.attempts);
}

// Two ways of losing the channel both stop at six attempts, the first and five more, so a change
// to the task's limit has to be made in both rows. An error reported by the peer ends the run
// after one.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferEngineRetry,
    ::testing::Values(RetryCase{"channel_closes", AttemptEnding::channelCloses, 6, TaskError::disconnected},
                      RetryCase{"send_refused", AttemptEnding::sendRefused, 6, TaskError::disconnected},
                      RetryCase{"peer_says_error", AttemptEnding::peerError, 1, TaskError::peer},
                      // A set-up that fails would fail again: it ends the run, whatever came before.
                      RetryCase{"channel_closes_then_no_peer_connection", AttemptEnding::closesThenRefused, 2,
                                TaskError::connectServer}),
    [](const auto& info) { return info.param.name; });

TEST_F(TransferEngineTest, PeerConnectionThatCannotBeMadeIsNotRetried)
{
    peer.refusePeerConnections();
    peer.start(oneItemTask());
    ASSERT_TRUE(peer.runToResult());
    EXPECT_EQ(peer.result, TaskResult::failed);
    EXPECT_EQ(peer.task().error(), TaskError::connectServer);
    EXPECT_EQ(peer.codes.size(), 1u);
}

} // namespace
} // namespace tessaport::test
