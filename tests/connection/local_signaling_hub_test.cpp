/*
 * Sends messages through LocalSignaling transports that share one hub and compares what arrives,
 * in which order, and what is held back or dropped. A test makes endpoints, announces each with a
 * "peer" message that carries the code and the role, sends further messages and then runs the
 * io_context, because delivery happens there. Notes carried in the candidate field mark the
 * messages, so the recorded lists tell an old attempt's message from a new one's.
 */
#include "connection/local_signaling.hpp"
#include "connection/local_signaling_hub.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaport {
namespace {

// One in-process transport and what reached it, each message as its type and,
// when it has one, its note (carried as a candidate's text).
struct Endpoint {
    std::shared_ptr<LocalSignaling> transport;
    std::vector<std::string> received;
};

class LocalSignalingHubTest : public ::testing::Test {
protected:
    // The hub lives for the process, so each test pairs under a code of its own.
    const std::string code = std::string("hub-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();

    std::shared_ptr<Endpoint> endpoint()
    {
        auto result = std::make_shared<Endpoint>();
        result->transport = std::make_shared<LocalSignaling>(io.get_executor());
        // The handler keeps a plain pointer into the Endpoint. The Endpoint is made on the heap
        // and handed round by shared_ptr so that this address stays put; a local Endpoint returned
        // by value could leave the pointer dangling.
        result->transport->addHandler([received = &result->received](const SignalingMessage& message) {
            received->push_back(message.candidate ? message.type + " " + message.candidate->candidate : message.type);
        });
        return result;
    }

    // Joins the pair under the test's code in the given role. Without a note the candidate field
    // stays unset and the other side records a bare "peer"; with the note "old" it records "peer
    // old".
    void announce(Endpoint& side, bool initiator, const std::string& note = {})
    {
        SignalingMessage announcement = peerMessage(code, initiator);
        if (!note.empty()) {
            announcement.candidate = IceCandidate{.candidate = note};
        }
        side.transport->send(announcement);
    }

    void send(Endpoint& side, const std::string& type, const std::string& note)
    {
        side.transport->send(
            SignalingMessage{.type = type, .code = code, .candidate = IceCandidate{.candidate = note}});
    }

    void deliverAll()
    {
        // run returns once nothing is left to deliver and leaves the context stopped, so the
        // restart is what lets a test call this several times.
        io.run();
        io.restart();
    }

    boost::asio::io_context io;
};

TEST_F(LocalSignalingHubTest, RelaysBetweenTheTwoSidesLaterAndInOrder)
{
    auto initiator = endpoint();
    auto other = endpoint();
    announce(*initiator, true);
    announce(*other, false);
    send(*initiator, "offer", "o1");
    send(*other, "answer", "a1");
    send(*initiator, "candidate", "i1");
    send(*other, "candidate", "x1");
    send(*initiator, "candidate", "i2");
    send(*other, "candidate", "x2");

    // Nothing is handed over inside send itself.
    EXPECT_TRUE(initiator->received.empty());
    EXPECT_TRUE(other->received.empty());
    deliverAll();

    // Each direction keeps its own sending order although the two were interleaved. "peer" heads
    // both lists because the announcements are relayed like the rest; the initiator's was sent
    // before the other side existed for the hub, so it had to wait.
    EXPECT_EQ(initiator->received, (std::vector<std::string>{"peer", "answer a1", "candidate x1", "candidate x2"}));
    EXPECT_EQ(other->received, (std::vector<std::string>{"peer", "offer o1", "candidate i1", "candidate i2"}));
}

TEST_F(LocalSignalingHubTest, LateSideReceivesEverythingThatWaitedForIt)
{
    auto initiator = endpoint();
    announce(*initiator, true);
    send(*initiator, "offer", "o1");
    send(*initiator, "candidate", "c1");
    send(*initiator, "candidate", "c2");
    send(*initiator, "candidate", "c3");
    deliverAll();
    // With no other side announced, nothing comes back to the sender: its own messages are not
    // echoed to it.
    ASSERT_TRUE(initiator->received.empty());

    auto other = endpoint();
    announce(*other, false);
    deliverAll();

    EXPECT_EQ(other->received,
              (std::vector<std::string>{"peer", "offer o1", "candidate c1", "candidate c2", "candidate c3"}));
    EXPECT_EQ(initiator->received, (std::vector<std::string>{"peer"}));
}

TEST_F(LocalSignalingHubTest, NewAttemptOnOneSideDropsWhatTheOldOneQueued)
{
    auto oldAttempt = endpoint();
    announce(*oldAttempt, true, "old");
    send(*oldAttempt, "offer", "old");
    deliverAll();

    auto newAttempt = endpoint();
    // Announcing the same code and role again takes over the place of the old transport. The "peer
    // old" and "offer old" that were waiting go with it, so the other side does not answer an
    // offer whose peer connection has been given up.
    announce(*newAttempt, true, "new");
    send(*newAttempt, "offer", "new");
    // The old attempt is no longer part of the pair.
    send(*oldAttempt, "candidate", "old");
    deliverAll();

    auto other = endpoint();
    announce(*other, false);
    deliverAll();

    EXPECT_EQ(other->received, (std::vector<std::string>{"peer new", "offer new"}));
    EXPECT_EQ(newAttempt->received, (std::vector<std::string>{"peer"}));
    // Not even the later side's "peer" reaches the replaced transport.
    EXPECT_TRUE(oldAttempt->received.empty());
}

TEST_F(LocalSignalingHubTest, MessagesForAClosedSideWaitForItsNextAttempt)
{
    // Both sides retry after a lost channel; the initiator's new attempt
    // speaks before the other side's new transport has announced itself.
    auto initiator = endpoint();
    auto other = endpoint();
    announce(*initiator, true);
    announce(*other, false);
    deliverAll();
    // Closing empties both places of the pair but not the pairing itself: what the next initiator
    // sends is held for the next other side, not handed to the transport that closed.
    initiator->transport->close();
    other->transport->close();

    auto initiatorAgain = endpoint();
    announce(*initiatorAgain, true, "second");
    send(*initiatorAgain, "offer", "o2");
    send(*initiatorAgain, "candidate", "c2");
    deliverAll();
    EXPECT_EQ(other->received, (std::vector<std::string>{"peer"}));

    auto otherAgain = endpoint();
    announce(*otherAgain, false);
    deliverAll();
    EXPECT_EQ(otherAgain->received, (std::vector<std::string>{"peer second", "offer o2", "candidate c2"}));
}

TEST_F(LocalSignalingHubTest, MessagesThatCannotBeRelayedAreDropped)
{
    auto initiator = endpoint();
    auto other = endpoint();
    auto unannounced = endpoint();
    auto badlyAnnounced = endpoint();
    announce(*initiator, true);
    announce(*other, false);
    deliverAll();

    // Four ways to lack a usable code: the key is absent, null, a number, or the fields are an
    // array where an object is expected. Reading and sending them must not throw, since nothing
    // here catches.
    initiator->transport->send(readSignalingMessage("candidate", Json{{"note", "no key"}}));
    initiator->transport->send(readSignalingMessage("candidate", Json{{"key", nullptr}, {"note", "null key"}}));
    initiator->transport->send(readSignalingMessage("candidate", Json{{"key", 123456}, {"note", "number key"}}));
    initiator->transport->send(readSignalingMessage("candidate", Json::array({"key", code})));
    // A correct code is not enough; the transport has to have announced itself before its messages
    // are relayed.
    unannounced->transport->send(readSignalingMessage("candidate", Json{{"key", code}, {"note", "unannounced"}}));
    // A role given as text does not count as an announcement. Were it accepted, this transport
    // could take the place of one side of the pair; as it is, its next candidate is dropped too.
    badlyAnnounced->transport->send(readSignalingMessage("peer", Json{{"key", code}, {"initiator", "yes"}}));
    badlyAnnounced->transport->send(readSignalingMessage("candidate", Json{{"key", code}, {"note", "bad peer"}}));
    // Sent last to show that the pair still works after everything that was refused.
    send(*initiator, "candidate", "good");
    deliverAll();

    EXPECT_EQ(other->received, (std::vector<std::string>{"peer", "candidate good"}));
    EXPECT_EQ(initiator->received, (std::vector<std::string>{"peer"}));
    EXPECT_TRUE(badlyAnnounced->received.empty());
}

TEST_F(LocalSignalingHubTest, WaitingMessagesAreBounded)
{
    auto initiator = endpoint();
    announce(*initiator, true);
    for (std::size_t i = 0; i < LocalSignalingHub::kMaxWaiting + 10; ++i) {
        send(*initiator, "candidate", std::to_string(i));
    }
    deliverAll();
    auto other = endpoint();
    announce(*other, false);
    deliverAll();

    // The earliest are kept: the announcement must not be pushed out.
    ASSERT_EQ(other->received.size(), LocalSignalingHub::kMaxWaiting);
    EXPECT_EQ(other->received.front(), "peer");
    // The announcement fills one place, which leaves kMaxWaiting - 1 for the candidates numbered
    // from 0, so the last one kept is kMaxWaiting - 2. Of the kMaxWaiting + 10 sent, the final 11
    // are dropped.
    EXPECT_EQ(other->received.back(), "candidate " + std::to_string(LocalSignalingHub::kMaxWaiting - 2));
}

TEST_F(LocalSignalingHubTest, ANewAttemptGetsTheOtherSidesAnnouncementThatItsPredecessorTook)
{
    auto oldInitiator = endpoint();
    auto other = endpoint();
    announce(*oldInitiator, true, "first");
    announce(*other, false, "first");
    deliverAll();
    // The other side starts its next attempt before this side has noticed.
    auto nextOther = endpoint();
    announce(*nextOther, false, "second");
    deliverAll();
    // The old initiator has now taken the second announcement, so a plain queue would have nothing
    // left for its successor.
    ASSERT_EQ(oldInitiator->received.back(), "peer second");

    auto nextInitiator = endpoint();
    announce(*nextInitiator, true, "second");
    deliverAll();

    // The hub therefore has to repeat the latest announcement of the other side, and just that
    // one: "peer first" belongs to an attempt that is over.
    EXPECT_EQ(nextInitiator->received, std::vector<std::string>{"peer second"});
    EXPECT_EQ(nextOther->received, (std::vector<std::string>{"peer first", "peer second"}));
}

} // namespace
} // namespace tessaport
