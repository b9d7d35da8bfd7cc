/*
 * Drives two real peer connections, an offerer and an answerer, on the test's own loop and checks
 * what their user sees: channels opening, candidates in several shapes, refused input, closing,
 * and ICE server lists. Most tests start from connect(), after which `channel` is the offering end
 * and `remote` the answering end of the same data channel. A call's own result or failure comes
 * through await(), while events that arrive later are waited for with runUntil(). Tests that need
 * an unfinished negotiation use createConnections() instead and make the calls themselves. The
 * parameterized suites run one body over a table of cases, and each case's name becomes part of
 * the test name.
 */
#include "rtc_pair.hpp"

#include <sys/socket.h>

#include <filesystem>
#include <fstream>

namespace tessaport::testing {
namespace {

using Json = nlohmann::ordered_json;
using PeerConnectionTest = RtcPairTest;

TEST_F(PeerConnectionTest, ChannelOpensOnBothSidesWithTheSameLabel)
{
    connect();

    EXPECT_EQ(channel->label(), channelLabel);
    EXPECT_EQ(remote->label(), channelLabel);
    EXPECT_EQ(channel->state(), DataChannelState::open);
    EXPECT_EQ(remote->state(), DataChannelState::open);
    // Only the side that did not create the channel is told of one; the creator already holds it
    // from createDataChannel().
    EXPECT_EQ(answerer.receivedChannels.size(), 1u);
    EXPECT_TRUE(offerer.receivedChannels.empty());
    // The connection's state events may still be on their way when the channel is open, so they
    // are waited for and not read once.
    EXPECT_TRUE(runUntil(
        [&] { return offerer.saw(PeerConnectionState::connected) && answerer.saw(PeerConnectionState::connected); }));
    // Checked last, so that the events delivered during the waits above count too.
    EXPECT_FALSE(offerer.offLoop || answerer.offLoop || record.offLoop || remoteRecord().offLoop)
        << "an event was delivered off the loop";
}

// The receive buffer of every UDP socket this process holds, in bytes.
std::vector<int> udpReceiveBuffers()
{
    std::vector<int> sizes;
    // On Linux each entry here is named after the number of an open descriptor, which is why the
    // name is parsed as an integer. The listing includes the descriptor that reads the directory
    // itself.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int type = 0;
        socklen_t length = sizeof type;
        // getsockopt fails for descriptors that are not sockets, such as files and pipes, and the
        // type test drops stream sockets. Neither is an error here.
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM) {
            continue;
        }
        int size = 0;
        // getsockopt overwrites the length with the size it stored, so it is set anew before the
        // second call.
        length = sizeof size;
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0) {
            sizes.push_back(size);
        }
    }
    return sizes;
}

// At gigabit rates the kernel's default buffer overflows whenever the network
// thread is held up for a millisecond, and each loss halves SCTP's window.
TEST_F(PeerConnectionTest, UdpSocketsGetALargeReceiveBuffer)
{
    connect();

    // Stays 0 when the file cannot be read, so the assertion stops the test before a meaningless
    // limit is used.
    long maximum = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> maximum;
    ASSERT_GT(maximum, 0);
    // The kernel doubles what is asked, after capping it at rmem_max.
    const long expected = 2 * std::min<long>(maximum, 2 * 1024 * 1024);
    // A limit of 212992 makes `expected` 425984; a limit of 2 MiB or more makes it 4194304. The
    // sockets must be listed while both connections are still up, since closed ones leave no
    // descriptor.
    const auto sizes = udpReceiveBuffers();
    // Ports the stack gathers again when it sees the networks change keep the
    // default, so count rather than require every socket: one per peer at least.
    const auto large = std::count_if(sizes.begin(), sizes.end(), [&](int size) { return size >= expected; });
    // Both peers live in this process, so one large socket each makes two.
    EXPECT_GE(large, 2) << "of " << sizes.size() << " UDP sockets";
}

// Other peers hand their candidates over in other shapes; each must still be added.
struct CandidateShape {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // characters GoogleTest allows there.
    const char* name;
    std::function<IceCandidate(IceCandidate)> reshape;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would show the parameter as raw bytes.
void PrintTo(const CandidateShape& shape, std::ostream* out)
{
    *out << shape.name;
}

// RtcPairTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class CandidateShapeTest : public RtcPairTest, public ::testing::WithParamInterface<CandidateShape> {};

TEST_P(CandidateShapeTest, EveryCandidateIsAddedAndTheChannelOpens)
{
    // Must be set before connect(), because the candidates are exchanged while the connection is
    // being made.
    reshapeCandidate = GetParam().reshape;
    connect();

    // One working candidate pair is enough to open the channel, so an open channel does not show
    // that the others were accepted. Hence the count over both sides, with the first error of each
    // side in the message when it falls short.
    ASSERT_TRUE(runUntil([&] { return offerer.candidatesAdded + answerer.candidatesAdded == candidatesSent; }))
        << "candidates added: " << offerer.candidatesAdded + answerer.candidatesAdded << " of " << candidatesSent
        << (offerer.candidateErrors.empty() ? "" : ", first error: " + offerer.candidateErrors.front())
        << (answerer.candidateErrors.empty() ? "" : ", first error: " + answerer.candidateErrors.front());
    // Without this the wait above would also pass with 0 of 0 candidates.
    EXPECT_GT(candidatesSent, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CandidateShapeTest,
                         ::testing::Values(CandidateShape{"AsGiven", [](IceCandidate c) { return c; }},
                                           CandidateShape{"WithoutPrefix",
                                                          [](IceCandidate c) {
                                                              // Turns "candidate:1 1 udp ..." into "1 1 udp ...",
                                                              // the bare value without its attribute name.
                                                              c.candidate.erase(0, std::string("candidate:").size());
                                                              return c;
                                                          }},
                                           CandidateShape{"WithLinePrefix",
                                                          [](IceCandidate c) {
                                                              // Gives "a=candidate:1 1 udp ...", the whole line as
                                                              // it stands in an SDP text.
                                                              c.candidate.insert(0, "a=");
                                                              return c;
                                                          }},
                                           // Only the data section's mid can place these: the index points nowhere.
                                           CandidateShape{"WithoutMid",
                                                          [](IceCandidate c) {
                                                              c.sdpMid.clear();
                                                              c.sdpMLineIndex = 7;
                                                              return c;
                                                          }}),
                         [](const ::testing::TestParamInfo<CandidateShape>& info) { return info.param.name; });

TEST_F(PeerConnectionTest, EmptyCandidateMarksTheEndAndIsIgnored)
{
    connect();

    // The end marker comes once without a mid and once with one; neither form may fail the call.
    EXPECT_NO_THROW(await(answerer.connection->addIceCandidate({"", "", 0})));
    EXPECT_NO_THROW(await(answerer.connection->addIceCandidate({"", "0", 0})));
    // A message that still gets through shows that the markers left the connection working, not
    // merely that the calls returned.
    const Message after = textMessage("still here");
    ASSERT_TRUE(sendMessage(*channel, after));
    ASSERT_TRUE(runUntil([&] { return !remoteRecord().messages.empty(); }));
    EXPECT_EQ(remoteRecord().messages.front(), after);
}

TEST_F(PeerConnectionTest, MalformedInputFailsTheCallOnly)
{
    connect();
    const std::string sdpMid = "0";

    // The mid and index name a real section, so it is the unreadable text that fails the call.
    EXPECT_THROW(await(answerer.connection->addIceCandidate({"candidate:not a candidate", sdpMid, 0})),
                 std::runtime_error);
    // The text has the prefixless shape that is accepted elsewhere, so the mid is at fault: one
    // that is given but matches no section fails, even though index 0 exists.
    EXPECT_THROW(await(answerer.connection->addIceCandidate({"1 1 udp 1 192.0.2.9 9 typ host", "nomid", 0})),
                 std::runtime_error);
    // First a type that does not exist, then a valid type with a text that is not SDP.
    EXPECT_THROW(await(answerer.connection->setRemoteDescription({"bogus", "v=0\r\n"})), std::runtime_error);
    EXPECT_THROW(await(answerer.connection->setRemoteDescription({"offer", "not sdp"})), std::runtime_error);

    // Sent by the answerer, the side whose calls have just failed, to show that its connection
    // still works.
    const Message after = textMessage("still here");
    ASSERT_TRUE(sendMessage(*remote, after));
    ASSERT_TRUE(runUntil([&] { return !record.messages.empty(); }));
    EXPECT_EQ(record.messages.front(), after);
}

TEST_F(PeerConnectionTest, OutOfTurnCallsFail)
{
    // Creates both connections but exchanges nothing between them, so each call below meets a side
    // that is not ready for it.
    createConnections();
    channel = await(offerer.connection->createDataChannel(channelLabel, productOptions()));
    const SessionDescription offer = await(offerer.connection->createOffer());

    // No remote description yet, so no section the candidate could belong to.
    EXPECT_THROW(await(answerer.connection->addIceCandidate({"candidate:1 1 udp 1 192.0.2.9 9 typ host", "", -1})),
                 std::runtime_error);

    // An answer to nothing: this side never received an offer.
    EXPECT_THROW(await(offerer.connection->setRemoteDescription({"answer", offer.sdp})), std::runtime_error);
    // The answerer was never given the offer made above, so there is nothing to answer.
    EXPECT_THROW(await(answerer.connection->createAnswer()), std::runtime_error);
}

TEST_F(PeerConnectionTest, ClosingReportsClosedOnceAndEndsTheRemoteChannel)
{
    connect();

    // The second call must do no harm and must not lead to a second `closed` event.
    offerer.connection->close();
    offerer.connection->close();

    ASSERT_TRUE(runUntil([&] { return offerer.saw(PeerConnectionState::closed); }));
    ASSERT_TRUE(runUntil([&] { return remoteRecord().saw(DataChannelState::closed); }));
    // Gives a repeated event time to arrive; counting at once could miss it.
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(std::count(offerer.states.begin(), offerer.states.end(), PeerConnectionState::closed), 1);
    // After closing, a send reports failure by its result, while making a channel throws.
    EXPECT_FALSE(sendMessage(*channel, textMessage("too late")));
    EXPECT_THROW(await(offerer.connection->createDataChannel("later", {})), std::runtime_error);
}

TEST_F(PeerConnectionTest, ConflictingChannelOptionsAreRefused)
{
    createConnections();
    // Either limit alone is a valid choice for a channel. WebRTC lets a channel bound its retries
    // by time or by number, not by both.
    DataChannelOptions options;
    options.maxPacketLifeTime = 5000;
    options.maxRetransmits = 3;

    EXPECT_THROW(await(offerer.connection->createDataChannel(channelLabel, options)), std::runtime_error);
}

// The ICE server list from the API service, read and handed to the stack.
struct IceServerCase {
    const char* name;
    const char* json;
    // Whether a connection is made; when false, creating it must throw std::runtime_error.
    bool accepted;
};

void PrintTo(const IceServerCase& entry, std::ostream* out)
{
    *out << entry.json;
}

class IceServerListTest : public RtcPairTest, public ::testing::WithParamInterface<IceServerCase> {};

TEST_P(IceServerListTest, CreatesOrRefusesThePeerConnection)
{
    // Read as the API client reads an answer's list; one that is not a list
    // makes the whole answer unusable.
    const auto create = [&] {
        // An absent list, JSON null, still yields a value here, while an object in place of the
        // list yields none.
        const auto servers = readIceServerList(Json::parse(GetParam().json));
        if (!servers) {
            throw std::runtime_error("the ICE server list is not a list");
        }
        return createConnection(offerer, answerer, *servers);
    };
    if (GetParam().accepted) {
        EXPECT_NE(create(), nullptr);
    } else {
        EXPECT_THROW(create(), std::runtime_error);
    }
}

// An entry without a usable URL field is skipped, so [42, "stun:x", {"urls": 5}, {"username":
// "u"}] still gives a connection. A URL that is text but has the wrong scheme refuses the whole
// list, even next to a good one, and so does a TURN server without credentials.
INSTANTIATE_TEST_SUITE_P(
    Lists, IceServerListTest,
    ::testing::Values(
        IceServerCase{"Empty", "[]", true}, IceServerCase{"Absent", "null", true},
        IceServerCase{"UrlsText", R"([{"urls": "stun:stun.example.org:3478"}])", true},
        IceServerCase{"UrlsList", R"([{"urls": ["stun:a.example.org", "stun:b.example.org:3478"]}])", true},
        IceServerCase{"OldUrlKey", R"([{"url": "stun:stun.example.org"}])", true},
        IceServerCase{"TurnWithCredentials",
                      R"([{"urls": "turn:turn.example.org:3478", "username": "u", "credential": "c"}])", true},
        IceServerCase{"TurnWithoutCredentials", R"([{"urls": "turn:turn.example.org:3478"}])", false},
        IceServerCase{"UnusableEntriesSkipped", R"([42, "stun:x", {"urls": 5}, {"username": "u"}])", true},
        IceServerCase{"BadUrlsText", R"([{"urls": "http://example.org"}])", false},
        IceServerCase{"BadUrlInList", R"([{"urls": ["stun:a.example.org", "http://example.org"]}])", false},
        IceServerCase{"BadOldUrl", R"([{"url": "http://example.org"}])", false},
        IceServerCase{"NotAList", R"({"urls": "stun:stun.example.org"})", false}),
    [](const ::testing::TestParamInfo<IceServerCase>& info) { return info.param.name; });

} // namespace
} // namespace tessaport::testing
