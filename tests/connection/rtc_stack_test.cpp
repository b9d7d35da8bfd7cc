// The loop and the stack's threads: the loop never waits for them, and the
// stack lives as long as anything posts work to it.

#include "connection/rtc/rtc_peer_connection_factory.hpp"
#include "connection/rtc/rtc_stack.hpp"
#include "rtc_pair.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tessaport::testing {
namespace {

// Keeps a thread of the stack busy until released, as a stack held up by
// its own work would be. It lets go by itself after a while, so a loop that
// waits for the thread is slowed, not hung; `gaveUp()` then tells.
class HeldThread {
public:
    explicit HeldThread(rtc::Thread& thread) : state_(std::make_shared<State>())
    {
        thread.PostTask([state = state_] {
            std::unique_lock lock(state->mutex);
            state->holding = true;
            state->changed.notify_all();
            if (!state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->released; })) {
                state->gaveUp = true;
            }
            state->holding = false;
        });
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->holding; });
    }
    ~HeldThread() { release(); }

    void release()
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

    bool gaveUp() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->gaveUp;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
        bool gaveUp = false;
    };
    std::shared_ptr<State> state_;
};

class RtcStackTest : public RtcPairTest {
protected:
    RtcStackTest() { setPeerConnectionFactory(makeRtcPeerConnectionFactory(stack)); }
    ~RtcStackTest() override { setPeerConnectionFactory(nullptr); }

    // True once a job posted now has run on the loop.
    bool loopRunsOtherWork()
    {
        bool ran = false;
        boost::asio::post(io, [&ran] { ran = true; });
        return runUntil([&] { return ran; });
    }

    std::shared_ptr<RtcStack> stack = RtcStack::start();
};

// The largest data part a transfer sends, in sizes that differ so a lost or swapped one shows.
std::vector<Message> bigParts()
{
    std::vector<Message> parts;
    for (int i = 0; i < 8; ++i) {
        parts.push_back(binaryMessage(255752 - i, static_cast<std::uint8_t>(i)));
    }
    return parts;
}

TEST_F(RtcStackTest, BigPartsAreSentWithoutWaitingForTheSignalingThreadAndKeepTheirOrder)
{
    connect();
    const std::vector<Message> parts = bigParts();
    std::uint64_t total = 0;
    HeldThread held(*stack->signalingThread());

    for (const Message& part : parts) {
        ASSERT_TRUE(sendMessage(*channel, part));
        total += part.data.size();
    }
    EXPECT_GE(channel->bufferedAmount(), total) << "a part not yet with the stack counts as buffered";
    ASSERT_TRUE(loopRunsOtherWork());
    held.release();

    ASSERT_TRUE(runUntil([&] { return remoteRecord().messages.size() >= parts.size(); }));
    EXPECT_FALSE(held.gaveUp()) << "a send waited for the signaling thread";
    EXPECT_TRUE(remoteRecord().messages == parts);
}

TEST_F(RtcStackTest, ChannelsAndDescriptionsAreMadeWithoutWaitingForTheSignalingThread)
{
    createConnections();
    HeldThread held(*stack->signalingThread());
    std::shared_ptr<DataChannel> made;
    std::optional<SessionDescription> offer;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            made = co_await offerer.connection->createDataChannel(channelLabel, productOptions());
            offer = co_await offerer.connection->createOffer();
        },
        boost::asio::detached);

    ASSERT_TRUE(loopRunsOtherWork());
    EXPECT_FALSE(made) << "made while the signaling thread was held";
    held.release();

    ASSERT_TRUE(runUntil([&] { return offer.has_value(); }));
    EXPECT_FALSE(held.gaveUp()) << "the loop waited for the signaling thread";
    EXPECT_NE(offer->sdp.find("webrtc-datachannel"), std::string::npos) << "the channel came before the offer";
}

TEST_F(RtcStackTest, ClosingWhileSendsAreInFlightNeitherCrashesNorHangs)
{
    connect();
    {
        HeldThread held(*stack->signalingThread());
        for (const Message& part : bigParts()) {
            ASSERT_TRUE(sendMessage(*channel, part));
        }
        channel->close();
        offerer.connection->close();
        channel.reset();
        ASSERT_TRUE(loopRunsOtherWork());
        EXPECT_FALSE(held.gaveUp());
    }
    // Its destructor waits for the stack's Close(), the one wait that remains.
    offerer.connection.reset();
    EXPECT_TRUE(runUntil([&] { return remoteRecord().saw(DataChannelState::closed); }));
}

TEST_F(RtcStackTest, TheStackOutlivesTheFactoryUntilItsLastPeerConnectionGoes)
{
    connect();
    const std::weak_ptr<RtcStack> weakStack = stack;
    setPeerConnectionFactory(nullptr);
    stack.reset();
    ASSERT_FALSE(weakStack.expired()) << "the connections hold no share of the stack";

    const Message forth = binaryMessage(255752, 1);
    const Message back = textMessage("still here");
    ASSERT_TRUE(sendMessage(*channel, forth));
    ASSERT_TRUE(sendMessage(*remote, back));
    ASSERT_TRUE(runUntil([&] { return !remoteRecord().messages.empty() && !record.messages.empty(); }));
    EXPECT_TRUE(remoteRecord().messages.front() == forth);
    EXPECT_TRUE(record.messages.front() == back);

    for (Peer* peer : {&offerer, &answerer}) {
        peer->connection->close();
        peer->connection.reset();
        peer->receivedChannels.clear();
    }
    channel.reset();
    remote.reset();
    EXPECT_TRUE(weakStack.expired()) << "something still holds the stack";
}

} // namespace
} // namespace tessaport::testing
