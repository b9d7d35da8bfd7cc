// The WebSocket signaling kind: what it puts on the wire, what it hands to
// its handlers, and how it opens, fails and closes.

#include "run_until.hpp"
#include "stub_http_server.hpp"
#include "stub_websocket_server.hpp"

#include "connection/websocket_signaling.hpp"
#include "server/test_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

namespace tessaport::test {
namespace {

// A message as a handler saw it, copied so that it can be checked after the handler has returned.
struct Received {
    std::string type;
    Json fields;
};

// Collects what the signaling under test reports. The loop runs only while a test drives it
// through runToEnd, runUntil or poll, so handlers run on the test's own thread and need no lock
// for `received` and `failures`. The stub servers work on their own threads, which is why tests
// wait for them with runUntil.
class WebSocketSignalingTest : public ::testing::Test {
protected:
    boost::asio::io_context loop;

    std::shared_ptr<WebSocketSignaling> make(const std::string& url)
    {
        auto signaling = std::make_shared<WebSocketSignaling>(loop.get_executor(), url);
        // The handlers capture the fixture, which outlives the signaling objects the tests hold as
        // locals.
        signaling->addHandler([this](const SignalingMessage& message) {
            received.push_back({message.type, signalingFields(message)});
        });
        signaling->onFailure = [this] { ++failures; };
        return signaling;
    }

    void connect(WebSocketSignaling& signaling) { runToEnd(loop, signaling.connect()); }

    std::vector<Received> received;
    int failures = 0;
};

const Json candidate = Json::parse(
    R"({"candidate":"candidate:1 1 udp 2122260223 192.168.1.5 50000 typ host","sdpMid":"0","sdpMLineIndex":0})");

TEST_F(WebSocketSignalingTest, MessagesSentBeforeTheConnectionGoOutInOrderTypeAndUuidFirst)
{
    StubWebSocketServer server;
    auto signaling = make(server.url());
    // Nothing is connected yet, so both messages have to be kept until the connection opens.
    signaling->send(readSignalingMessage("peer", Json({{"key", "123456"}, {"initiator", true}})));
    signaling->send(readSignalingMessage("candidate", Json({{"key", "123456"}, {"candidate", candidate}})));

    connect(*signaling);
    ASSERT_TRUE(runUntil(loop, [&] { return server.received().size() == 2; }));

    const std::string uuid = signaling->ownId();
    // Compares the raw text, so the order of the keys counts: type, then uuid, then the fields in
    // the order they were given. The uuid is the signaling's own and is spliced in, as it is not
    // known beforehand.
    EXPECT_EQ(server.received()[0], R"({"type":"peer","uuid":")" + uuid + R"(","key":"123456","initiator":true})");
    EXPECT_EQ(server.received()[1],
              R"({"type":"candidate","uuid":")" + uuid + R"(","key":"123456","candidate":)" + candidate.dump() + "}");
    EXPECT_EQ(failures, 0);
}

TEST_F(WebSocketSignalingTest, HandlersGetTypedFramesWithoutTypeAndNothingElse)
{
    // The offer has its type first and the answer second, so the place of the key must not matter.
    const std::string offer =
        R"({"type":"offer","uuid":"p-1","key":"123456","description":{"sdp":"v=0","type":"offer"}})";
    const std::string answer =
        R"({"uuid":"p-1","type":"answer","key":"123456","description":{"sdp":"v=0","type":"answer"}})";
    // Seven frames to be ignored come before the two good ones. Frames arrive in order, so once
    // both good ones are in, the others have been handled as well and a count of exactly two
    // proves they were dropped. The frame with a zero byte would pass as an offer if parsing
    // stopped at that byte.
    StubWebSocketServer server({
        {"not json"},
        {R"(["offer"])"},
        {R"({"uuid":"p-1","key":"123456"})"},
        {R"({"type":7,"uuid":"p-1","key":"123456"})"},
        {R"({"type":null,"uuid":"p-1","key":"123456"})"},
        {std::string(R"({"type":"offer"})") + '\0' + "tail"},
        {offer, true}, // a binary frame
        {offer},
        {answer},
    });
    auto signaling = make(server.url());

    connect(*signaling);
    ASSERT_TRUE(runUntil(loop, [&] { return received.size() >= 2; }));

    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type, "offer");
    // Only the outer type is taken out; the one inside the description stays.
    EXPECT_EQ(received[0].fields,
              Json::parse(R"({"uuid":"p-1","key":"123456","description":{"sdp":"v=0","type":"offer"}})"));
    EXPECT_EQ(received[1].type, "answer");
    EXPECT_EQ(received[1].fields.value("uuid", ""), "p-1");
    EXPECT_FALSE(received[1].fields.contains("type"));
    EXPECT_EQ(failures, 0);
}

TEST_F(WebSocketSignalingTest, BothDevicesMeetThroughTheRendezvousServer)
{
    TestServer server{ServerConfig{}};
    TestClient api(server.port());
    // The first request issues a code and the second joins with it. Each answer carries the
    // signaling URL for its own side.
    const HttpAnswer issued = api.get("/key?os=linux");
    const std::string code = issued.body.at("key");
    const HttpAnswer joined = api.get("/key/" + code + "?os=linux");
    auto sender = make(issued.body.at("signalserver"));
    // Not built with make(), whose handler would mix this side's messages into `received`, which
    // here holds just what the sender hears.
    auto receiver =
        std::make_shared<WebSocketSignaling>(loop.get_executor(), joined.body.at("signalserver").get<std::string>());
    std::vector<Received> atReceiver;
    receiver->addHandler([&](const SignalingMessage& message) {
        atReceiver.push_back({message.type, signalingFields(message)});
    });

    // The sender speaks before anyone listens; the receiver still hears it all, in order.
    sender->send(readSignalingMessage("peer", Json({{"key", code}, {"initiator", false}})));
    sender->send(readSignalingMessage("candidate", Json({{"key", code}, {"candidate", candidate}})));
    connect(*sender);
    connect(*receiver);
    receiver->send(readSignalingMessage("peer", Json({{"key", code}, {"initiator", true}})));
    // Waits for both directions: two messages at the receiver and one at the sender.
    ASSERT_TRUE(runUntil(loop, [&] { return atReceiver.size() == 2 && received.size() == 1; }));

    EXPECT_EQ(atReceiver[0].type, "peer");
    // The uuid was not among the fields passed to send(), so it shows that the sender's signaling
    // added its own id and the server passed it on.
    EXPECT_EQ(atReceiver[0].fields, Json({{"uuid", sender->ownId()}, {"key", code}, {"initiator", false}}));
    EXPECT_EQ(atReceiver[1].type, "candidate");
    EXPECT_EQ(atReceiver[1].fields.value("candidate", Json()), candidate);
    EXPECT_EQ(received[0].type, "peer");
    EXPECT_EQ(received[0].fields.value("uuid", ""), receiver->ownId());

    sender->close();
    receiver->close();
}

std::string unusedPortUrl(boost::asio::io_context& loop, const std::string& scheme)
{
    // Binds to a port the system picks and frees it on return, so that the URL leads to a port
    // without a listener.
    boost::asio::ip::tcp::acceptor probe(loop, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return scheme + "://127.0.0.1:" + std::to_string(probe.local_endpoint().port()) + "/signal";
}

TEST_F(WebSocketSignalingTest, ConnectFailsWhenNoWebSocketCanBeOpened)
{
    StubHttpServer refusing({404, "{}"});
    const std::vector<std::string> urls{
        unusedPortUrl(loop, "ws"), // nobody listens
        refusing.url("/signal?ticket=x"), // an HTTP server that declines the upgrade ("http" scheme)
        "ws://127.0.0.1:" + std::to_string(refusing.port()) + "/signal?ticket=x",
        "ftp://127.0.0.1/",
        "not a url",
    };
    // Each URL gets a new signaling object, but all share the failure counter, so the one check
    // after the loop covers every case.
    for (const auto& url : urls) {
        auto signaling = make(url);
        EXPECT_TRUE(failureOf([&] { connect(*signaling); })) << url;
    }
    EXPECT_EQ(failures, 0) << "a failed connect is reported by connect() alone";
}

TEST_F(WebSocketSignalingTest, ServerHangingUpIsReportedOnce)
{
    StubWebSocketServer server({}, StubWebSocketServer::AfterScript::hangUp);
    auto signaling = make(server.url());

    connect(*signaling);
    ASSERT_TRUE(runUntil(loop, [&] { return failures > 0; }));
    // Sending and closing after the loss must not report it a second time.
    signaling->send(readSignalingMessage("peer", Json({{"key", "123456"}})));
    signaling->close();
    // A loop that has run out of work is stopped, and poll() would then return without running any
    // handler. The restart lets a wrong second report show up.
    loop.restart();
    loop.poll();

    EXPECT_EQ(failures, 1);
}

TEST_F(WebSocketSignalingTest, CloseEndsTheConnectionWithoutAFailure)
{
    StubWebSocketServer server;
    auto signaling = make(server.url());
    connect(*signaling);

    signaling->close();
    // The second close is deliberate: it has to do nothing, neither a failure nor another closing
    // handshake.
    signaling->close();
    ASSERT_TRUE(runUntil(loop, [&] { return server.closedByClient() == 1; }));
    // A message sent after the close must be dropped, which the empty list of received frames
    // confirms.
    signaling->send(readSignalingMessage("peer", Json({{"key", "123456"}})));
    loop.restart();
    loop.poll();

    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(server.received().empty());
}

TEST_F(WebSocketSignalingTest, CloseWhileConnectingEndsTheConnect)
{
    // Takes the upgrade request and never answers it.
    StubHttpServer silent({.answers = false});
    // The limit of one hour rules out a timeout as the reason the connect ends, leaving only
    // close(). make() offers no such limit, so the object is built here.
    auto signaling = std::make_shared<WebSocketSignaling>(
        loop.get_executor(), "ws://127.0.0.1:" + std::to_string(silent.port()) + "/signal", std::chrono::hours(1));
    signaling->onFailure = [this] { ++failures; };
    bool ended = false;
    bool failed = false;
    // Spawned instead of run to its end, because the test has to call close() while the connect is
    // still waiting.
    boost::asio::co_spawn(loop, signaling->connect(), [&](std::exception_ptr error) {
        ended = true;
        failed = error != nullptr;
    });
    // Once the stub has the request, the TCP connection stands and the upgrade is pending, which
    // is the moment close() is meant to hit.
    ASSERT_TRUE(runUntil(loop, [&] { return !silent.requests().empty(); }));

    signaling->close();
    ASSERT_TRUE(runUntil(loop, [&] { return ended; }));

    // The pending connect() ends with an exception, and onFailure stays silent, since the
    // connection never opened.
    EXPECT_TRUE(failed);
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace tessaport::test
