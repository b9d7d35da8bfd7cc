// While an item runs, a peer from which nothing arrives and to which nothing leaves, and
// which does not answer when asked, ends the attempt as stalled; the next attempt starts.
// A peer that answers is only busy.

#include "scratch_folder.hpp"
#include "scripted_peer.hpp"

#include "transfer/receive_task.hpp"
#include "transfer/send_files_task.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tessaport::test {
namespace {

using namespace std::chrono_literals;

enum class Silence {
    senderSendsNothing, // the receiver waits for parts
    linkStopsMoving, // the sender's parts stay queued, no acknowledgement comes
    busyPeerAnswers, // the receiver waits, but the sender answers when asked
};

struct StallCase {
    std::string name;
    Silence silence;
    bool stalled;
    friend void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }
};

class StallWatch : public ::testing::TestWithParam<StallCase> {
protected:
    ScratchFolder scratch;
    ScriptedPeer peer;
    std::vector<ConnectionNotice> notices;

    void prepare(TransferTask& task)
    {
        task.limits.stall = 300ms;
        task.onNotice = [this](ConnectionNotice notice) { notices.push_back(notice); };
    }
};

TEST_P(StallWatch, EndsTheAttemptOnlyWhenThePeerIsSilentAndDoesNotAnswer)
{
    const StallCase& c = GetParam();
    ScriptedChannel* channel = nullptr;
    if (c.silence == Silence::linkStopsMoving) {
        TransferItem item{.name = "big.bin", .bytes = Bytes(8 * 1024 * 1024, 7), .size = 8 * 1024 * 1024};
        auto task = std::make_shared<SendFilesTask>(std::vector<TransferItem>{item});
        prepare(*task);
        peer.start(task);
        channel = &peer.takenChannel();
        channel->open();
        ASSERT_TRUE(peer.runUntil([&] { return !channel->commands().empty(); }));
        channel->stopMoving();
        channel->deliverCommand("request_data", Json{{"id", "big.bin"}, {"startpos", 0}});
    } else {
        auto task = std::make_shared<ReceiveTask>(ScriptedPeer::issuedCode(), (scratch / "in").string());
        prepare(*task);
        peer.start(task);
        channel = &peer.openChannel();
        channel->deliverCommand("data_list", Json{{"data", Json::array({Json{{"id", "a.bin"}, {"size", 100}}})}});
        ASSERT_TRUE(peer.runUntil([&] { return !channel->commands().empty(); }));
        channel->deliverPart(0, Bytes(10, 'a'));
    }

    // Well past the limit and the two seconds the peer is given to answer when asked.
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::size_t answered = 0;
    while (std::chrono::steady_clock::now() < until && peer.codes.size() < 2 && !peer.result) {
        peer.runUntil([&] { return channel->commandTypes().size() > answered; }, 100ms);
        const auto sent = channel->commandTypes();
        for (; answered < sent.size(); ++answered) {
            if (sent[answered] == "ping" && c.silence == Silence::busyPeerAnswers) channel->deliverCommand("pong");
        }
    }

    EXPECT_FALSE(peer.result.has_value()) << "a stall is followed by another attempt, not the end";
    if (c.stalled) {
        EXPECT_EQ(notices, std::vector<ConnectionNotice>{ConnectionNotice::stalled});
        EXPECT_GE(peer.codes.size(), 2u);
    } else {
        EXPECT_TRUE(notices.empty());
        EXPECT_EQ(peer.codes.size(), 1u);
        EXPECT_FALSE(channel->closed());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StallWatch,
                         ::testing::Values(StallCase{"sender_sends_nothing", Silence::senderSendsNothing, true},
                                           StallCase{"link_stops_moving", Silence::linkStopsMoving, true},
                                           StallCase{"busy_peer_answers", Silence::busyPeerAnswers, false}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tessaport::test
