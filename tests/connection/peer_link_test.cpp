/*
 * Puts PeerLink between a fake peer connection factory and a signaling object that records what is
 * sent and lets the test play the remote device. A test makes a link, starts its coroutine, hands
 * in messages, runs the loop until nothing more is ready, and then compares the calls on the fake
 * with the messages sent. One derived fixture closes the link at awkward moments and checks that
 * everything stays quiet afterwards. Another joins two links through the test itself, which can
 * alter the announcements, to see how the channel proofs respond.
 */
#include "connection/peer_link.hpp"
#include "fake_peer_connection.hpp"
#include "recording_signaling.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {
namespace {

using testing::FakePeerConnection;
using testing::FakePeerConnectionFactory;
using testing::RecordingSignaling;

// The leading zero matters: the code has to travel as text, since as a number it would shrink to
// five digits.
const std::string kCode = "042917";

// Fields of an offer as the other device sends it. Without a uuid the field is left out instead of
// being set to null, which is how a peer without an id looks.
Json offerFields(const std::string& sdp, std::optional<std::string> uuid = std::nullopt)
{
    Json fields;
    if (uuid) {
        fields["uuid"] = *uuid;
    }
    fields["key"] = kCode;
    fields["description"] = {{"sdp", sdp}, {"type", "offer"}};
    return fields;
}

// Counterpart of offerFields for one candidate, with the same rule for the uuid.
Json candidateFields(const std::string& candidate, std::optional<std::string> uuid = std::nullopt)
{
    Json fields;
    if (uuid) {
        fields["uuid"] = *uuid;
    }
    fields["key"] = kCode;
    fields["candidate"] = {{"candidate", candidate}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
    return fields;
}

// The announcement carries the code, the role and a share of the key
// exchange (32 bytes in base64), never the code in any other form.
void expectAnnouncement(const Json& fields, bool initiator)
{
    EXPECT_EQ(fields.size(), 3u) << fields.dump();
    EXPECT_EQ(fields.value("key", ""), kCode);
    // The fallback is the opposite role, so a missing field fails the check just as a wrong one
    // does.
    EXPECT_EQ(fields.value("initiator", !initiator), initiator);
    const std::string share = fields.value("pake", "");
    // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups and so
    // 44 characters.
    EXPECT_EQ(share.size(), 44u) << share;
    EXPECT_EQ(share.find(kCode), std::string::npos);
}

// Base of the fixtures here. The links' callbacks write into its members, so the tests read
// results from the fixture and not from the link.
class PeerLinkTest : public ::testing::Test {
protected:
    // The factory is set for the whole process, so it has to be in place before a link starts and
    // asks for a peer connection.
    void SetUp() override { setPeerConnectionFactory(factory); }
    // Back to the process's own factory for whatever runs next.
    void TearDown() override { setPeerConnectionFactory(nullptr); }

    // Uses whatever signaling the fixture holds at the moment, so a test that wants a fresh record
    // replaces that member first.
    std::shared_ptr<PeerLink> makeLink()
    {
        auto result = std::make_shared<PeerLink>(signaling, kCode);
        result->onChannel = [this](std::shared_ptr<DataChannel> channel) {
            channels.push_back(std::move(channel));
            // What the other device had answered by the time the channel came.
            answersBeforeChannel.push_back(peerConnection() ? peerConnection()->remoteDescriptions.size() : 0);
        };
        result->onFailure = [this] { ++failures; };
        return result;
    }

    // Spawns the link's start and runs it as far as it can go. The completion handler receives a
    // null exception_ptr on success, so started tells that the coroutine has ended and startError
    // how. A link passed as a temporary lives at least until this call returns.
    void start(const std::shared_ptr<PeerLink>& target, bool initiator, IceServerList iceServers = {})
    {
        boost::asio::co_spawn(io, target->start(std::move(iceServers), initiator), [this](std::exception_ptr error) {
            startError = error;
            started = true;
        });
        runReady();
    }

    // Runs everything that can run now; a held step stays held.
    void runReady()
    {
        // poll returns at once when the context is stopped, as it is after running out of work,
        // hence the restart first. Unlike run, poll does not block on work that is still pending.
        io.restart();
        io.poll();
    }

    // The most recently created fake, or null before the first one. With several links in a test
    // this is the one that started last.
    FakePeerConnection* peerConnection() const
    {
        return factory->created.empty() ? nullptr : factory->created.back().get();
    }

    boost::asio::io_context io;
    std::shared_ptr<FakePeerConnectionFactory> factory = std::make_shared<FakePeerConnectionFactory>();
    std::shared_ptr<RecordingSignaling> signaling = std::make_shared<RecordingSignaling>();
    std::vector<std::shared_ptr<DataChannel>> channels;
    std::vector<std::size_t> answersBeforeChannel;
    bool started = false;
    std::exception_ptr startError;
    // Counts up over the whole test and is not reset between links.
    int failures = 0;
};

TEST_F(PeerLinkTest, InitiatorAnnouncesCreatesAReliableChannelAndOffers)
{
    const IceServerList iceServers = {IceServer{.urls = "stun:stun.example.org:19302"}};
    auto link = makeLink();
    start(link, true, iceServers);

    ASSERT_TRUE(started);
    EXPECT_FALSE(startError);
    EXPECT_EQ(factory->iceServers, std::vector<IceServerList>{iceServers});
    // The announcement has to precede the offer, because the other side accepts messages only from
    // a peer that has announced itself.
    EXPECT_EQ(signaling->sentTypes(), (std::vector<std::string>{"peer", "offer"}));
    expectAnnouncement(signaling->sent[0].fields, true);
    EXPECT_EQ(signaling->sent[1].fields["key"], kCode);
    EXPECT_EQ(signaling->sent[1].fields["description"],
              (Json{{"sdp", peerConnection()->offerSdp()}, {"type", "offer"}}));

    auto& pc = *peerConnection();
    // The channel is created ahead of the offer: an offer describes what exists when it is made,
    // and without a channel it would have no data section to negotiate.
    EXPECT_EQ(pc.calls, (std::vector<std::string>{"createDataChannel", "createOffer", "setLocalDescription"}));
    ASSERT_EQ(channels.size(), 1u);
    // The initiator hands its channel on at once, before an answer has come in, so whoever
    // receives it must not take it for open.
    EXPECT_EQ(answersBeforeChannel, std::vector<std::size_t>{0});
    EXPECT_EQ(channels[0]->label(), kCode);
    EXPECT_EQ(pc.channelLabel, kCode);
    // Reliable: no packet lifetime and no retransmission limit.
    EXPECT_TRUE(pc.channelOptions.ordered);
    EXPECT_FALSE(pc.channelOptions.maxPacketLifeTime.has_value());
    EXPECT_FALSE(pc.channelOptions.maxRetransmits.has_value());
    EXPECT_EQ(pc.channelOptions.protocol, "sctp");
    EXPECT_FALSE(pc.channelOptions.negotiated);
    EXPECT_FALSE(pc.channelOptions.id.has_value());

    // Without this announcement the link would not take the answer that follows.
    signaling->receive("peer", Json{{"key", kCode}, {"initiator", false}});
    signaling->receive("answer", Json{{"key", kCode}, {"description", {{"sdp", "remote answer"}, {"type", "answer"}}}});
    runReady();
    ASSERT_EQ(pc.remoteDescriptions.size(), 1u);
    EXPECT_EQ(pc.remoteDescriptions[0].sdp, "remote answer");
    EXPECT_EQ(pc.remoteDescriptions[0].type, "answer");
    // Taking the answer ends the exchange on this side and sends nothing in return.
    EXPECT_EQ(signaling->sentTypes(), (std::vector<std::string>{"peer", "offer"}));
}

TEST_F(PeerLinkTest, AnswererAnswersTheOfferAndReceivesTheChannel)
{
    auto link = makeLink();
    start(link, false);
    EXPECT_EQ(signaling->sentTypes(), std::vector<std::string>{"peer"});
    expectAnnouncement(signaling->sent[0].fields, false);

    signaling->receive("peer", Json{{"key", kCode}, {"initiator", true}});
    signaling->receive("offer", offerFields("remote offer"));
    runReady();

    auto& pc = *peerConnection();
    // No createDataChannel here: the answering side waits for the channel of the other side, and a
    // second one of its own would leave the two devices with different channels.
    EXPECT_EQ(pc.calls, (std::vector<std::string>{"setRemoteDescription", "createAnswer", "setLocalDescription"}));
    ASSERT_EQ(pc.remoteDescriptions.size(), 1u);
    EXPECT_EQ(pc.remoteDescriptions[0].sdp, "remote offer");
    ASSERT_EQ(pc.localDescriptions.size(), 1u);
    EXPECT_EQ(pc.localDescriptions[0].type, "answer");

    signaling->receive("candidate", candidateFields("candidate:1 1 udp 1 10.0.0.1 5000 typ host"));
    runReady();
    ASSERT_EQ(pc.remoteCandidates.size(), 1u);
    EXPECT_EQ(pc.remoteCandidates[0].candidate, "candidate:1 1 udp 1 10.0.0.1 5000 typ host");
    EXPECT_EQ(pc.remoteCandidates[0].sdpMid, "0");
    EXPECT_EQ(signaling->sentTypes(), (std::vector<std::string>{"peer", "answer"}));
    EXPECT_EQ(signaling->sent[1].fields,
              (Json{{"key", kCode}, {"description", {{"sdp", pc.answerSdp()}, {"type", "answer"}}}}));
    // Answering alone yields no channel; it comes with the event raised below.
    EXPECT_TRUE(channels.empty());

    // The channel arrives from the other side; local candidates go out.
    auto incoming = std::make_shared<testing::FakeDataChannel>(kCode);
    pc.events.onDataChannel(incoming);
    pc.events.onIceCandidate(IceCandidate{"candidate:2 1 udp 2 10.0.0.2 6000 typ host", "0", 0});
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0], incoming);
    ASSERT_EQ(signaling->sent.size(), 3u);
    EXPECT_EQ(signaling->sent[2].type, "candidate");
    // Compared as text, not as a Json value, so that the order of the fields and the form of the
    // numbers are pinned as well.
    EXPECT_EQ(
        signaling->sent[2].fields.dump(),
        R"({"key":"042917","candidate":{"candidate":"candidate:2 1 udp 2 10.0.0.2 6000 typ host","sdpMid":"0","sdpMLineIndex":0}})");
}

TEST_F(PeerLinkTest, MessagesAreAcceptedOnlyFromTheAnnouncedPeer)
{
    // The columns are the id in the "peer" message, the id on the later messages, and whether
    // those are accepted. Two missing ids count as equal, but a missing id does not match a known
    // one.
    const struct {
        const char* name;
        std::optional<std::string> announced; // nullopt: no uuid; "-": no "peer" message at all
        std::optional<std::string> sender;
        bool accepted;
    } cases[] = {
        {"in-process, both without ids", std::nullopt, std::nullopt, true},
        {"same id", "peer-a", "peer-a", true},
        {"other id", "peer-a", "peer-b", false},
        {"id missing", "peer-a", std::nullopt, false},
        {"before any peer message", "-", "peer-a", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new record for each case, so that messages sent in the previous case cannot satisfy
        // the checks of this one.
        signaling = std::make_shared<RecordingSignaling>();
        auto link = makeLink();
        start(link, false);
        // An empty optional also differs from "-", so the case without ids does announce itself,
        // just without a uuid.
        if (testCase.announced != "-") {
            Json peer{{"key", kCode}, {"initiator", true}};
            if (testCase.announced) {
                peer["uuid"] = *testCase.announced;
            }
            signaling->receive("peer", peer);
        }
        signaling->receive("candidate", candidateFields("candidate:1", testCase.sender));
        signaling->receive("offer", offerFields("remote offer", testCase.sender));
        runReady();

        EXPECT_EQ(peerConnection()->remoteCandidates.size(), testCase.accepted ? 1u : 0u);
        EXPECT_EQ(peerConnection()->remoteDescriptions.size(), testCase.accepted ? 1u : 0u);
        // An accepted offer leaves the answer as the last message; otherwise the link's own
        // announcement is still the last.
        EXPECT_EQ(signaling->sent.back().type, testCase.accepted ? "answer" : "peer");
    }
}

TEST_F(PeerLinkTest, LaterPeerMessageReplacesThePeerId)
{
    auto link = makeLink();
    start(link, false);
    // The second announcement comes from a device that has started over under a new id. From then
    // on the first id is a stranger: its candidate is dropped and just one gets through.
    signaling->receive("peer", Json{{"uuid", "first"}, {"key", kCode}, {"initiator", true}});
    signaling->receive("peer", Json{{"uuid", "second"}, {"key", kCode}, {"initiator", true}});
    signaling->receive("candidate", candidateFields("from first", "first"));
    signaling->receive("candidate", candidateFields("from second", "second"));
    runReady();

    ASSERT_EQ(peerConnection()->remoteCandidates.size(), 1u);
    EXPECT_EQ(peerConnection()->remoteCandidates[0].candidate, "from second");
}

TEST_F(PeerLinkTest, OfferThatArrivesBeforeThePeerConnectionIsAnsweredOnceItExists)
{
    auto link = makeLink();
    // The link listens from its construction, but start has not run and there is no peer
    // connection to apply these to. They have to be kept, in order, until there is one.
    signaling->receive("peer", Json{{"key", kCode}, {"initiator", true}});
    signaling->receive("offer", offerFields("early offer"));
    signaling->receive("candidate", candidateFields("early candidate"));
    start(link, false);

    auto& pc = *peerConnection();
    ASSERT_EQ(pc.remoteDescriptions.size(), 1u);
    EXPECT_EQ(pc.remoteDescriptions[0].sdp, "early offer");
    ASSERT_EQ(pc.remoteCandidates.size(), 1u);
    EXPECT_EQ(pc.remoteCandidates[0].candidate, "early candidate");
    // Even with an offer already waiting, the link's own announcement goes out before the answer.
    EXPECT_EQ(signaling->sentTypes(), (std::vector<std::string>{"peer", "answer"}));
}

TEST_F(PeerLinkTest, MalformedMessageIsDroppedAndTheNextOneStillWorks)
{
    auto link = makeLink();
    start(link, false);
    signaling->receive("peer", Json{{"key", kCode}, {"initiator", true}});

    // In turn: no description at all, a text instead of an object, a number as sdp, an array as
    // the whole message, and null. Each is delivered as an offer and as a candidate, and for the
    // latter the candidate field is missing throughout.
    const Json malformed[] = {
        Json{{"key", kCode}},
        Json{{"key", kCode}, {"description", "v=0"}},
        Json{{"key", kCode}, {"description", {{"sdp", 5}, {"type", "offer"}}}},
        Json::array({"offer"}),
        nullptr,
    };
    for (const Json& fields : malformed) {
        signaling->receive("offer", fields);
        signaling->receive("candidate", fields);
    }
    // Here the candidate itself is present but its line index is negative, and in the next message
    // it is a text.
    signaling->receive("candidate", Json{{"key", kCode}, {"candidate", {{"candidate", "c"}, {"sdpMLineIndex", -1}}}});
    signaling->receive("candidate", Json{{"key", kCode}, {"candidate", {{"candidate", "c"}, {"sdpMLineIndex", "0"}}}});
    signaling->receive("bye", Json{{"key", kCode}});
    runReady();
    EXPECT_TRUE(peerConnection()->calls.empty());
    EXPECT_EQ(signaling->sentTypes(), std::vector<std::string>{"peer"});
    // A bad message is dropped without ending the attempt, so the failure callback must stay
    // silent.
    EXPECT_EQ(failures, 0);

    // A candidate without mid or line index, as some stacks send it, is taken.
    signaling->receive("candidate", Json{{"key", kCode}, {"candidate", {{"candidate", "c"}, {"sdpMid", nullptr}}}});
    signaling->receive("offer", offerFields("good offer"));
    runReady();
    ASSERT_EQ(peerConnection()->remoteCandidates.size(), 1u);
    // The null mid is read as an empty text and the absent line index as 0.
    EXPECT_EQ(peerConnection()->remoteCandidates[0].sdpMid, "");
    EXPECT_EQ(peerConnection()->remoteCandidates[0].sdpMLineIndex, 0);
    EXPECT_EQ(signaling->sentTypes(), (std::vector<std::string>{"peer", "answer"}));
}

TEST_F(PeerLinkTest, StartFailsWhenThePeerConnectionOrChannelCannotBeMade)
{
    factory->fail = true;
    start(makeLink(), true);
    ASSERT_TRUE(started);
    EXPECT_TRUE(startError);
    // Nothing was announced, so the other device does not start to negotiate with a link that has
    // no peer connection.
    EXPECT_TRUE(signaling->sent.empty());

    factory->fail = false;
    // The hook is applied to each fake as the factory makes it, so it has to be set before the
    // link starts.
    factory->prepare = [](FakePeerConnection& pc) { pc.failDataChannel = true; };
    // Cleared because leftovers of the first start would hide a second one that did not end or did
    // not fail.
    started = false;
    startError = nullptr;
    start(makeLink(), true);
    ASSERT_TRUE(started);
    EXPECT_TRUE(startError);
    EXPECT_TRUE(channels.empty());
}

TEST_F(PeerLinkTest, OfferOrAnswerTheStackRefusesIsReported)
{
    // No channel can open after either, so the attempt must hear of it.
    factory->prepare = [](FakePeerConnection& pc) { pc.failOffer = true; };
    start(makeLink(), true);
    ASSERT_TRUE(started);
    // A refused offer is not an error of start: by then the channel has been handed on, and the
    // news comes through onFailure instead.
    EXPECT_FALSE(startError);
    EXPECT_EQ(channels.size(), 1u);
    EXPECT_EQ(signaling->sentTypes(), std::vector<std::string>{"peer"});
    EXPECT_EQ(failures, 1);

    factory->prepare = [](FakePeerConnection& pc) { pc.failAnswer = true; };
    auto answerer = makeLink();
    start(answerer, false);
    signaling->receive("peer", Json{{"key", kCode}, {"initiator", true}});
    signaling->receive("offer", offerFields("remote offer"));
    runReady();
    // One failure from the refused offer above and one from the refused answer; a link that
    // reported twice would show up here as well.
    EXPECT_EQ(failures, 2);
}

TEST_F(PeerLinkTest, ConnectionStateReachesTheEngine)
{
    auto link = makeLink();
    std::vector<PeerConnectionState> states;
    link->onConnectionState = [&](PeerConnectionState state) { states.push_back(state); };
    start(link, false);

    // The loop is not run after these events, so the states have to be passed on directly from
    // within the event.
    peerConnection()->events.onConnectionState(PeerConnectionState::connected);
    peerConnection()->events.onConnectionState(PeerConnectionState::failed);
    EXPECT_EQ(states, (std::vector<PeerConnectionState>{PeerConnectionState::connected, PeerConnectionState::failed}));
}

// Nothing may touch a peer connection once its link is closed or gone: not a
// message that arrives late, not one whose handling was under way, not an
// event of the stack.
class ClosedPeerLinkTest : public PeerLinkTest {
protected:
    // Brings a link to the point where it has announced itself, knows its peer and waits for an
    // offer. Remote descriptions are held, so the handling of an offer stops halfway until the
    // test releases it.
    void SetUp() override
    {
        PeerLinkTest::SetUp();
        link = makeLink();
        link->onConnectionState = [this](PeerConnectionState) { ++stateCalls; };
        factory->prepare = [](FakePeerConnection& pc) { pc.holdRemoteDescription = true; };
        start(link, false);
        signaling->receive("peer", Json{{"key", kCode}, {"initiator", true}});
        // A reference of the test's own keeps the fake usable for checks after the link is gone.
        pc = factory->created.back();
    }

    // Called once the link is closed or destroyed. It sets off whatever could still reach the link
    // and then checks that the peer connection was closed, that nothing was called on it
    // afterwards, and that neither signaling nor callbacks saw anything new.
    void expectNothingAfterClose()
    {
        // Lets a held offer go on, which would lead to createAnswer if the link did not notice
        // that it has been closed in the meantime.
        pc->releaseRemoteDescription();
        signaling->receive("offer", offerFields("late offer"));
        signaling->receive("candidate", candidateFields("late candidate"));
        pc->events.onIceCandidate(IceCandidate{"late local candidate", "0", 0});
        pc->events.onDataChannel(std::make_shared<testing::FakeDataChannel>(kCode));
        pc->events.onConnectionState(PeerConnectionState::closed);
        runReady();

        EXPECT_TRUE(pc->closed);
        EXPECT_EQ(pc->callsAfterClose, 0);
        // The one message is the announcement sent by start, before the link was closed.
        EXPECT_EQ(signaling->sentTypes(), std::vector<std::string>{"peer"});
        EXPECT_TRUE(channels.empty());
        EXPECT_EQ(stateCalls, 0);
    }

    std::shared_ptr<PeerLink> link;
    std::shared_ptr<FakePeerConnection> pc;
    int stateCalls = 0;
};

TEST_F(ClosedPeerLinkTest, CloseStopsAnOfferWhoseHandlingWasUnderWay)
{
    signaling->receive("offer", offerFields("offer in flight"));
    runReady();
    // Confirms that the offer really is stuck in the middle; otherwise the close below would test
    // nothing in flight.
    ASSERT_EQ(pc->calls, std::vector<std::string>{"setRemoteDescription"});

    link->close();
    expectNothingAfterClose();
    EXPECT_EQ(pc->calls, (std::vector<std::string>{"setRemoteDescription", "close"}));
}

TEST_F(ClosedPeerLinkTest, MessageHandedInJustBeforeCloseDoesNothing)
{
    // Handled on the loop after close() has run.
    signaling->receive("offer", offerFields("offer"));
    // The loop has not run since the offer came in, so its handling is still to come when the link
    // closes.
    link->close();
    expectNothingAfterClose();
    // In contrast to the test above, setRemoteDescription must not appear: the offer is discarded
    // before its first step.
    EXPECT_EQ(pc->calls, std::vector<std::string>{"close"});
}

TEST_F(ClosedPeerLinkTest, DestroyingTheLinkClosesItAndStopsEverything)
{
    signaling->receive("offer", offerFields("offer in flight"));
    runReady();
    // Gives up the fixture's reference while the offer is held. Nobody calls close here, so the
    // closing has to follow from the destruction.
    link.reset();
    expectNothingAfterClose();
}

// Two links joined by hand, as two devices through a relay that the test
// plays: what each announces and describes reaches the other, or is changed
// on the way.
class PeerLinkProofTest : public PeerLinkTest {
protected:
    // Each side has a signaling object of its own, so nothing passes between two sides unless the
    // test carries it over. The factory's list owns the fake that pc points to.
    struct Side {
        std::shared_ptr<RecordingSignaling> signaling = std::make_shared<RecordingSignaling>();
        std::shared_ptr<PeerLink> link;
        FakePeerConnection* pc = nullptr;
    };

    Side makeSide(const std::string& code, bool initiator, PeerLink::CodeProof codeProof)
    {
        Side side;
        side.link = std::make_shared<PeerLink>(side.signaling, code, codeProof);
        boost::asio::co_spawn(io, side.link->start({}, initiator), boost::asio::detached);
        runReady();
        // The last fake created is this side's because start has just been run; spawning two sides
        // before running the loop would make this ambiguous.
        side.pc = peerConnection();
        return side;
    }

    // The announcement `from` sent, as it reaches the other side; `edit` plays the relay.
    static void announce(const Side& from, Side& to, const std::function<void(Json&)>& edit = {})
    {
        // The announcement is the first message a link sends. It is copied, so an edit changes
        // what arrives but not the sender's record.
        Json fields = from.signaling->sent.at(0).fields;
        if (edit) edit(fields);
        to.signaling->receive("peer", fields);
    }

    // Carries the offer over and the answer back, running the loop after each so that one is taken
    // before the other arrives. The key field is kCode even for a side built with another code,
    // which leaves it to the proof to reveal the difference.
    void describe(const Side& offerer, Side& answerer)
    {
        answerer.signaling->receive("offer", offerFields(offerer.pc->offerSdp()));
        runReady();
        offerer.signaling->receive(
            "answer", Json{{"key", kCode}, {"description", {{"sdp", answerer.pc->answerSdp()}, {"type", "answer"}}}});
        runReady();
    }
};

TEST_F(PeerLinkProofTest, SidesWithOneCodeExpectEachOthersProofAndShareTheCheck)
{
    Side initiator = makeSide(kCode, true, PeerLink::CodeProof::required);
    Side answerer = makeSide(kCode, false, PeerLink::CodeProof::required);
    announce(initiator, answerer);
    announce(answerer, initiator);
    describe(initiator, answerer);

    const ChannelProof a = initiator.link->channelProof();
    const ChannelProof b = answerer.link->channelProof();
    ASSERT_EQ(a.kind, ChannelProof::Kind::confirm) << a.why;
    ASSERT_EQ(b.kind, ChannelProof::Kind::confirm) << b.why;
    // Each side can work out what the other will send, which takes the same code on both sides and
    // the same view of shares and descriptions.
    EXPECT_EQ(a.ownProof, b.expectedProof);
    EXPECT_EQ(b.ownProof, a.expectedProof);
    // The two proofs differ, so a side that gets its own proof sent back does not find the one it
    // expects.
    EXPECT_NE(a.ownProof, b.ownProof);
    // The check is the value both sides have in common, unlike the proofs, which depend on the
    // role.
    EXPECT_EQ(a.check, b.check);
    EXPECT_EQ(a.check.size(), 9u) << a.check;
}

TEST_F(PeerLinkProofTest, WhatIsChangedOrMissingOnTheWayShowsInTheProof)
{
    // With refused the link itself objects and gives a reason; with none there is no proof to
    // compare. With mismatch both sides see nothing wrong on their own, and just the comparison of
    // their values brings it out.
    enum class Expect { refused, none, mismatch };
    // The relay's edit of the answerer's announcement, given the initiator's.
    using Edit = std::function<void(Json & answerer, const Json& initiator)>;
    const Edit dropShare = [](Json& fields, const Json&) { fields.erase("pake"); };
    struct Case {
        std::string name;
        std::string answererCode;
        PeerLink::CodeProof codeProof;
        Edit relayEdit;
        bool swapCertificate = false; // the relay answers the initiator with a peer connection of its own
        Expect expect;
    };
    // A missing share is refused under required but tolerated under whenOffered, where the result
    // is none. That tolerance covers absence alone: a share that is present but unusable is
    // refused under whenOffered too.
    const std::vector<Case> cases = {
        {"another code", "111111", PeerLink::CodeProof::required, {}, false, Expect::mismatch},
        {"no share, without a server", kCode, PeerLink::CodeProof::required, dropShare, false, Expect::refused},
        {"no share, through a server", kCode, PeerLink::CodeProof::whenOffered, dropShare, false, Expect::none},
        {"a share that is no group element", kCode, PeerLink::CodeProof::whenOffered,
         [](Json& fields, const Json&) { fields["pake"] = "//////////////////////////////////////////8="; }, false,
         Expect::refused},
        {"the initiator's own share sent back", kCode, PeerLink::CodeProof::required,
         [](Json& fields, const Json& initiator) { fields["pake"] = initiator["pake"]; }, false, Expect::refused},
        {"another certificate in between", kCode, PeerLink::CodeProof::required, {}, true, Expect::mismatch},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Side initiator = makeSide(kCode, true, testCase.codeProof);
        Side answerer = makeSide(testCase.answererCode, false, testCase.codeProof);
        // Made for each case but used in just the one that swaps the certificate.
        Side bridge = makeSide(kCode, false, testCase.codeProof);
        announce(initiator, answerer);
        const Json initiatorFields = initiator.signaling->sent.at(0).fields;
        // The edit applies to this direction alone, and the initiator's announcement arrives
        // unchanged. That is why refused and none are checked on the initiator's side below.
        announce(answerer, initiator, [&](Json& fields) {
            if (testCase.relayEdit) testCase.relayEdit(fields, initiatorFields);
        });
        if (testCase.swapCertificate) {
            // The announcements have passed between the two real sides unaltered, but the
            // initiator now gets the bridge's answer in place of the answerer's. The answerer
            // still sees the true offer, so the sides differ in one description while code and
            // shares agree.
            describe(initiator, bridge);
            answerer.signaling->receive("offer", offerFields(initiator.pc->offerSdp()));
            runReady();
        } else {
            describe(initiator, answerer);
        }

        const ChannelProof a = initiator.link->channelProof();
        const ChannelProof b = answerer.link->channelProof();
        switch (testCase.expect) {
        case Expect::refused:
            EXPECT_EQ(a.kind, ChannelProof::Kind::refused);
            EXPECT_FALSE(a.why.empty());
            break;
        case Expect::none:
            EXPECT_EQ(a.kind, ChannelProof::Kind::none);
            break;
        case Expect::mismatch:
            ASSERT_EQ(a.kind, ChannelProof::Kind::confirm) << a.why;
            ASSERT_EQ(b.kind, ChannelProof::Kind::confirm) << b.why;
            // Checked in both directions, since each side decides by its own expectation whether
            // to accept the other.
            EXPECT_NE(a.expectedProof, b.ownProof);
            EXPECT_NE(b.expectedProof, a.ownProof);
            EXPECT_NE(a.check, b.check);
            break;
        }
    }
}

TEST_F(PeerLinkTest, CloseDuringStartClosesTheNewPeerConnection)
{
    auto link = makeLink();
    // Spawned by hand because the fixture's start would run the loop at once and leave no moment
    // to close the link before the coroutine begins.
    boost::asio::co_spawn(io, link->start({}, true), [this](std::exception_ptr error) {
        startError = error;
        started = true;
    });
    // start has not run yet; it finds the link closed once the peer connection exists.
    link->close();
    runReady();

    ASSERT_TRUE(started);
    ASSERT_EQ(factory->created.size(), 1u);
    // The peer connection is still created, but closing it is all that happens to it: no channel,
    // no offer and no announcement follow.
    EXPECT_EQ(peerConnection()->calls, std::vector<std::string>{"close"});
    EXPECT_TRUE(signaling->sent.empty());
    EXPECT_TRUE(channels.empty());
}

} // namespace
} // namespace tessaport
