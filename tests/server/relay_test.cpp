#include "server/server_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaport::test {
namespace {

constexpr const char* senderId = "5d3f0c1e-0000-4000-8000-000000000001";
constexpr const char* receiverId = "8a21b7c4-0000-4000-8000-000000000002";

Json candidate(int index)
{
    return {
        {"candidate", {{"candidate", "candidate:" + std::to_string(index)}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}};
}

using RelayTest = ServerTest;

TEST_F(RelayTest, PassesFramesBothWaysUnchanged)
{
    const auto issued = issue();
    const auto code = codeOf(issued);
    auto sender = connect(issued);
    auto receiver = connect(join(code));
    ASSERT_EQ(sender.status(), 101u);
    ASSERT_EQ(receiver.status(), 101u);

    // Spacing and member order survive: the relay passes the text as it came.
    const std::string offer = R"({ "key" : ")" + code +
        R"(", "type":"offer","uuid":"r","description":{"sdp":"v=0\r\n","type":"offer"}, "x":[1,2.50,null]})";
    receiver.sendText(offer);
    EXPECT_EQ(sender.receive(), offer);

    const std::string answer = message("answer", senderId, code, {{"description", {{"sdp", "v=0"}}}}).dump(2);
    sender.sendText(answer);
    EXPECT_EQ(receiver.receive(), answer);
}

TEST_F(RelayTest, LateDeviceReceivesEveryWaitingMessageInOrder)
{
    for (const bool senderFirst : {true, false}) {
        SCOPED_TRACE(senderFirst ? "sender first" : "receiver first");
        const auto issued = issue();
        const auto code = codeOf(issued);
        const auto joined = join(code);
        const auto earlyAnswer = senderFirst ? issued : joined;
        const auto lateAnswer = senderFirst ? joined : issued;
        const std::string earlyId = senderFirst ? senderId : receiverId;

        auto early = connect(earlyAnswer);
        std::vector<Json> sent{message("peer", earlyId, code, {{"initiator", !senderFirst}})};
        for (int index = 0; index < 3; ++index) {
            sent.push_back(message("candidate", earlyId, code, candidate(index)));
        }
        for (const auto& m : sent) {
            early.send(m);
        }

        auto late = connect(lateAnswer);
        ASSERT_EQ(late.status(), 101u);
        for (const auto& expected : sent) {
            EXPECT_EQ(late.receiveJson(), expected);
        }
        const auto reply = message("peer", "late", code, {{"initiator", senderFirst}});
        late.send(reply);
        EXPECT_EQ(early.receiveJson(), reply);
    }
}

TEST_F(RelayTest, DropsFramesThatDoNotCarryTheCode)
{
    const auto issued = issue();
    const auto code = codeOf(issued);
    const std::string otherCode = code == "000000" ? "000001" : "000000";
    auto sender = connect(issued);
    auto receiver = connect(join(code));

    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"other code", message("peer", senderId, otherCode).dump()},
        {"no key", Json{{"type", "peer"}, {"uuid", senderId}}.dump()},
        {"key not text", Json{{"type", "peer"}, {"key", std::stoi(code)}}.dump()},
        {"key nested deeper", Json{{"type", "peer"}, {"inner", {{"key", code}}}}.dump()},
        {"not JSON", "hello " + code},
        {"JSON array", Json::array({{{"key", code}}}).dump()},
        {"truncated JSON", message("peer", senderId, code).dump().substr(0, 20)},
        {"empty", ""},
    };
    for (const auto& t : texts) {
        sender.sendText(t.text);
    }
    // Text is relayed, binary frames are not.
    sender.sendBinary(message("peer", senderId, code).dump());
    const auto marker = message("candidate", senderId, code, candidate(7));
    sender.send(marker);

    EXPECT_EQ(receiver.receiveJson(), marker);
}

TEST_F(RelayTest, RefusesConnectionsWithoutAValidTicket)
{
    const auto issued = issue();
    const auto used = issue(tokenOf(issued));
    ASSERT_EQ(connect(used).status(), 101u);
    const auto superseded = join(codeOf(issued));
    const auto current = join(codeOf(issued), tokenOf(superseded));

    const std::string base = "ws://127.0.0.1:" + std::to_string(server().port());
    const std::string currentTicket = urlOf(current).substr(urlOf(current).find("ticket="));
    const struct {
        const char* name;
        std::string url;
        unsigned status;
    } cases[] = {
        {"no ticket", base + "/signal", 401},
        {"empty ticket", base + "/signal?ticket=", 401},
        {"unknown ticket", base + "/signal?ticket=0123456789abcdef0123456789abcdef", 403},
        {"ticket already used", urlOf(used), 403},
        {"ticket superseded by a newer answer", urlOf(superseded), 403},
        {"first issued ticket, superseded by the retry", urlOf(issued), 403},
        {"other path", base + "/key?" + currentTicket, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RelayClient(client(), c.url).status(), c.status);
    }
    // The refusals used nothing up.
    EXPECT_EQ(connect(current).status(), 101u);
}

TEST_F(RelayTest, NewerConnectionReplacesTheOlderAndDropsWhatItLeftWaiting)
{
    const auto first = issue();
    const auto code = codeOf(first);
    auto olderSender = connect(first);
    olderSender.send(message("peer", "older", code, {{"initiator", false}}));
    olderSender.send(message("candidate", "older", code, candidate(1)));

    auto sender = connect(issue(tokenOf(first)));
    ASSERT_EQ(sender.status(), 101u);
    EXPECT_TRUE(olderSender.receiveClose());

    const auto peer = message("peer", senderId, code, {{"initiator", false}});
    sender.send(peer);
    auto receiver = connect(join(code));
    EXPECT_EQ(receiver.receiveJson(), peer);
    const auto marker = message("candidate", senderId, code, candidate(2));
    sender.send(marker);
    EXPECT_EQ(receiver.receiveJson(), marker);
}

TEST_F(RelayTest, SecondReceiverTakesOverOnceTheFirstHasGone)
{
    const auto issued = issue();
    const auto code = codeOf(issued);
    auto sender = connect(issued);
    std::optional<RelayClient> firstReceiver;
    firstReceiver.emplace(client(), urlOf(join(code)));
    ASSERT_EQ(firstReceiver->status(), 101u);
    ASSERT_EQ(join(code).status, 409u);

    firstReceiver.reset();
    HttpAnswer joined;
    // Each refusal counts as a wrong guess: few tries, while the server hears of the close.
    for (int poll = 0; poll < 10 && joined.status != 200u; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        joined = join(code);
    }
    ASSERT_EQ(joined.status, 200u);
    auto secondReceiver = connect(joined);
    ASSERT_EQ(secondReceiver.status(), 101u);

    const auto offer = message("offer", "second", code, {{"description", {{"sdp", "v=0"}, {"type", "offer"}}}});
    secondReceiver.send(offer);
    EXPECT_EQ(sender.receiveJson(), offer);
    const auto answer = message("answer", senderId, code, {{"description", {{"sdp", "v=0"}, {"type", "answer"}}}});
    sender.send(answer);
    EXPECT_EQ(secondReceiver.receiveJson(), answer);
}

TEST_F(RelayTest, FrameAboveTheSizeCapEndsTheConnection)
{
    const auto issued = issue();
    const auto code = codeOf(issued);
    auto sender = connect(issued);
    auto receiver = connect(join(code));
    const auto sized = [&](std::size_t size) {
        std::string text = message("candidate", senderId, code, {{"pad", ""}}).dump();
        const auto pad = text.find(R"("pad":"")") + 7;
        text.insert(pad, size - text.size(), 'x');
        return text;
    };

    const std::string largest = sized(64 * 1024);
    sender.sendText(largest);
    EXPECT_EQ(receiver.receive(), largest);

    sender.sendText(sized(64 * 1024 + 1));
    EXPECT_TRUE(sender.receiveClose());
}

} // namespace
} // namespace tessaport::test
