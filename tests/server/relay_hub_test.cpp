#include "server/relay_hub.hpp"
#include "server/server_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaport {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* code = "123456";

struct FakePeer : RelayPeer {
    void deliver(std::string text) override { delivered.push_back(std::move(text)); }
    void close(RelayCloseReason) override { closed = true; }

    std::vector<std::string> delivered;
    bool closed = false;
};

std::string frame(const std::string& label)
{
    return Json{{"key", code}, {"label", label}}.dump();
}

// A hub and the devices that connect to it.
class RelayHubTest : public ::testing::Test {
protected:
    struct Device {
        std::shared_ptr<FakePeer> peer = std::make_shared<FakePeer>();
        RelayMembership membership;
    };

    Device attach(DeviceRole role)
    {
        Device device;
        device.membership = hub.attach(code, role, device.peer);
        return device;
    }

    RelayOutcome send(const Device& from, const std::string& label) { return hub.relay(from.membership, frame(label)); }

    RelayHub hub{256, 1024 * 1024};
};

TEST_F(RelayHubTest, WaitingMessagesAreBoundedByCountAndBytes)
{
    const std::size_t frameSize = frame("m0").size();
    const struct {
        const char* name;
        std::size_t maxMessages;
        std::size_t maxBytes;
        std::size_t kept;
    } cases[] = {
        {"count", 3, 1024, 3},
        {"bytes", 100, frameSize * 2 + frameSize / 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub = RelayHub(c.maxMessages, c.maxBytes);
        const auto sender = attach(DeviceRole::issuer);
        std::vector<std::string> expected;
        for (std::size_t index = 0; index < 5; ++index) {
            const auto label = "m" + std::to_string(index);
            const auto outcome = send(sender, label);
            EXPECT_EQ(outcome, index < c.kept ? RelayOutcome::queued : RelayOutcome::droppedQueueFull);
            if (index < c.kept) {
                expected.push_back(frame(label));
            }
        }

        const auto receiver = attach(DeviceRole::joiner);
        EXPECT_EQ(receiver.peer->delivered, expected);
        EXPECT_EQ(send(sender, "after"), RelayOutcome::passed);
    }
}

TEST_F(RelayHubTest, DeviceThatLeavesTakesItsWaitingMessagesAlong)
{
    auto sender = attach(DeviceRole::issuer);
    send(sender, "from the first connection");
    hub.detach(sender.membership);

    const auto receiver = attach(DeviceRole::joiner);
    EXPECT_THAT(receiver.peer->delivered, IsEmpty());

    const auto again = attach(DeviceRole::issuer);
    send(again, "from the second connection");
    EXPECT_THAT(receiver.peer->delivered, ElementsAre(frame("from the second connection")));
}

TEST_F(RelayHubTest, ReturningDeviceGetsWhatWaitedForIt)
{
    const auto sender = attach(DeviceRole::issuer);
    const auto firstReceiver = attach(DeviceRole::joiner);
    hub.detach(firstReceiver.membership);
    send(sender, "while away");

    const auto receiver = attach(DeviceRole::joiner);

    EXPECT_THAT(firstReceiver.peer->delivered, IsEmpty());
    EXPECT_THAT(receiver.peer->delivered, ElementsAre(frame("while away")));
}

// Both devices start a new attempt after a failed one, each with a new
// connection, but one of them returns while the other's old connection, which
// has had its say, is still there: the returning device's words must reach the
// other's new connection, not the old one on its way out.
TEST_F(RelayHubTest, NewAttemptsMeetWhicheverDeviceReturnsFirst)
{
    for (const auto early : {DeviceRole::issuer, DeviceRole::joiner}) {
        SCOPED_TRACE(early == DeviceRole::issuer ? "issuer first" : "joiner first");
        const auto late = early == DeviceRole::issuer ? DeviceRole::joiner : DeviceRole::issuer;
        hub.forget(code);
        const auto earlyOld = attach(early);
        const auto lateOld = attach(late);
        EXPECT_EQ(send(lateOld, "offer 1"), RelayOutcome::passed);
        hub.detach(earlyOld.membership);

        const auto earlyNew = attach(early);
        EXPECT_EQ(send(earlyNew, "peer 2"), RelayOutcome::queued);
        EXPECT_EQ(send(lateOld, "candidate 1"), RelayOutcome::droppedPeerLeft);
        hub.detach(lateOld.membership);
        const auto lateNew = attach(late);
        EXPECT_EQ(send(lateNew, "offer 2"), RelayOutcome::passed);

        EXPECT_THAT(lateOld.peer->delivered, IsEmpty());
        EXPECT_THAT(lateNew.peer->delivered, ElementsAre(frame("peer 2")));
        EXPECT_THAT(earlyNew.peer->delivered, ElementsAre(frame("offer 2")));
    }
}

TEST_F(RelayHubTest, ReplacedConnectionIsClosedAndSilenced)
{
    const auto sender = attach(DeviceRole::issuer);
    const auto older = attach(DeviceRole::joiner);

    const auto newer = attach(DeviceRole::joiner);

    EXPECT_TRUE(older.peer->closed);
    EXPECT_FALSE(newer.peer->closed);
    EXPECT_EQ(send(older, "late word"), RelayOutcome::droppedReplaced);
    hub.detach(older.membership); // must not unseat the newer connection
    send(sender, "hello");
    EXPECT_THAT(newer.peer->delivered, ElementsAre(frame("hello")));
    EXPECT_THAT(older.peer->delivered, IsEmpty());
    EXPECT_THAT(sender.peer->delivered, IsEmpty());
}

TEST_F(RelayHubTest, DeeplyNestedFramesAreJudgedByTheTopLevelOnly)
{
    const auto sender = attach(DeviceRole::issuer);
    const auto receiver = attach(DeviceRole::joiner);
    const std::string nesting = std::string(60000, '[') + std::string(60000, ']');

    const std::string withKey = R"({"key":")" + std::string(code) + R"(","deep":)" + nesting + "}";
    const std::string withoutKey = R"({"deep":)" + nesting + "}";

    EXPECT_EQ(hub.relay(sender.membership, withoutKey), RelayOutcome::droppedWrongKey);
    EXPECT_EQ(hub.relay(sender.membership, nesting), RelayOutcome::droppedNotJson);
    EXPECT_EQ(hub.relay(sender.membership, withKey), RelayOutcome::passed);
    EXPECT_THAT(receiver.peer->delivered, ElementsAre(withKey));
}

TEST_F(RelayHubTest, ForgottenCodeStartsEmpty)
{
    const auto sender = attach(DeviceRole::issuer);
    send(sender, "before expiry");

    hub.forget(code);

    EXPECT_EQ(send(sender, "after expiry"), RelayOutcome::droppedReplaced);
    const auto receiver = attach(DeviceRole::joiner);
    EXPECT_THAT(receiver.peer->delivered, IsEmpty());
}

} // namespace
} // namespace tessaport
