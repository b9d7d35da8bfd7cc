// Whole transfers whose signaling passes a relay that the test plays: honest,
// one that hides the new members (each side then meets a peer of the plain
// protocol), and one that sits in the middle with two peer connections of its
// own and bridges their channels.

#include "signaling_relay.hpp"
#include "stub_http_server.hpp"

#include "connection/peer_link.hpp"
#include "connection/signaling_transport.hpp"
#include "transfer/scratch_folder.hpp"
#include "transfer/send_paths_task.hpp"
#include "transfer/transfer_pair.hpp"
#include "wire/typed_message.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace tessaport::test {
namespace {

namespace asio = boost::asio;

const std::string code = "123456";

enum class Relay { honest, hidesShares, bridges };

// The middle's face toward one device: a peer link of its own that the device
// takes for the other device.
class Face : public SignalingTransport {
public:
    Face(SignalingRelay& relay, int connection) : relay_(relay), connection_(connection) {}

    void send(const SignalingMessage& message) override
    {
        SignalingMessage passed = message;
        passed.senderId = asId;
        if (passed.type == kPeerMessage) passed.codeShare = asShare;
        relay_.send(connection_, encodeTypedMessage(passed.type, signalingFields(passed)));
    }
    bool isWebSocket() const override { return true; }
    void deliver(const SignalingMessage& message) { dispatch(message); }

    // What the device reads: the other device's id and share, passed on.
    std::string asId;
    std::optional<std::string> asShare;

    std::optional<SignalingMessage> announcement; // the device's own "peer"
    std::vector<SignalingMessage> early; // what it sent before this face started
    std::shared_ptr<PeerLink> link;
    std::shared_ptr<DataChannel> channel;
    std::vector<std::pair<Bytes, bool>> waiting; // for this channel until it opens

private:
    SignalingRelay& relay_;
    int connection_;
};

class Middle {
public:
    explicit Middle(Relay behaviour)
        : behaviour_(behaviour), relay_([this](int from, const std::string& text) { onFrame(from, text); })
    {
    }
    ~Middle()
    {
        relay_.runOnLoop([this] {
            for (auto& [number, face] : faces_) {
                if (face->channel) face->channel->close();
                if (face->link) face->link->close();
            }
            faces_.clear();
        });
    }

    std::string url() const { return relay_.url(); }
    // Every message that crossed the middle's own channels: a command's type, or "binary".
    std::vector<std::string> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void onFrame(int from, const std::string& text)
    {
        const int to = from ^ 1; // the devices of one attempt connect one after the other
        auto message = decodeTypedMessage(text);
        if (!message) return;
        if (behaviour_ == Relay::honest) {
            relay_.send(to, text);
            return;
        }
        if (behaviour_ == Relay::hidesShares) {
            message->fields.erase(std::string(kCodeShareMember));
            relay_.send(to, encodeTypedMessage(message->type, message->fields));
            return;
        }
        Face& face = this->face(from);
        SignalingMessage read = readSignalingMessage(message->type, message->fields);
        if (read.type == kPeerMessage) face.announcement = read;
        if (face.link) {
            face.deliver(read);
        } else {
            face.early.push_back(read);
        }
        Face& other = this->face(to);
        if (face.announcement && other.announcement && !face.link) {
            start(from, to);
            start(to, from);
        }
    }

    Face& face(int connection)
    {
        auto& slot = faces_[connection];
        if (!slot) slot = std::make_shared<Face>(relay_, connection);
        return *slot;
    }

    // The face toward `device` shows it the other device's id and share.
    void start(int device, int otherDevice)
    {
        Face& face = this->face(device);
        const Face& other = this->face(otherDevice);
        face.asId = other.announcement->senderId.value_or("");
        face.asShare = other.announcement->codeShare;
        face.link = std::make_shared<PeerLink>(std::static_pointer_cast<Face>(faces_[device]), code,
                                               PeerLink::CodeProof::whenOffered);
        face.link->onChannel = [this, device](std::shared_ptr<DataChannel> channel) { bridge(device, channel); };
        asio::co_spawn(relay_.executor(), face.link->start({}, !face.announcement->initiator.value_or(false)),
                       asio::detached);
        for (const auto& message : std::exchange(face.early, {})) {
            face.deliver(message);
        }
    }

    void bridge(int device, std::shared_ptr<DataChannel> channel)
    {
        this->face(device).channel = channel;
        channel->setEvents(DataChannelEvents{
            .onState =
                [this, device](DataChannelState state) {
                    Face& face = this->face(device);
                    if (state != DataChannelState::open) return;
                    for (auto& [bytes, binary] : std::exchange(face.waiting, {})) {
                        face.channel->send(bytes.data(), bytes.size(), binary);
                    }
                },
            .onMessage =
                [this, device](std::vector<std::uint8_t> data, bool binary) {
                    {
                        std::lock_guard lock(mutex_);
                        auto command =
                            binary ? std::nullopt : decodeTypedMessage(std::string(data.begin(), data.end()));
                        seen_.push_back(command ? command->type : "binary");
                    }
                    Face& other = this->face(device ^ 1);
                    if (other.channel && other.channel->state() == DataChannelState::open) {
                        other.channel->send(data.data(), data.size(), binary);
                    } else {
                        other.waiting.emplace_back(std::move(data), binary);
                    }
                },
        });
    }

    Relay behaviour_;
    std::map<int, std::shared_ptr<Face>> faces_;
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    SignalingRelay relay_; // last: its loop stops before the faces go
};

// An API stub that gives every request the same answer, naming the relay.
std::unique_ptr<StubHttpServer> apiNaming(const std::string& signalServer, bool initiator)
{
    const Json answer{{"key", code}, {"signalserver", signalServer}, {"initiator", initiator}};
    return std::make_unique<StubHttpServer>(StubHttpServer::Reply{200, answer.dump(), true, "/key"});
}

struct RelayCase {
    std::string name;
    Relay behaviour;
    // What the receiver types; the rendezvous answers `code` whatever it is.
    std::string typed;
    bool delivered;
    // Checks both sides showed: equal and a number; both empty (no proof); or none.
    enum class Checks { equal, emptyOnBoth, none } checks;
};

void PrintTo(const RelayCase& c, std::ostream* out)
{
    *out << c.name;
}

class CodeProofThroughRelayTest : public ::testing::TestWithParam<RelayCase> {};

TEST_P(CodeProofThroughRelayTest, OnlyAPeerThatHoldsTheCodeAndSeesOurCertificateGetsTheItems)
{
    const RelayCase& testCase = GetParam();
    Middle middle(testCase.behaviour);
    const auto senderApi = apiNaming(middle.url(), false);
    const auto receiverApi = apiNaming(middle.url(), true);
    ScratchFolder scratch;
    const std::string content(300 * 1024, 'x');
    auto sender = std::make_shared<SendPathsTask>(
        std::vector<std::string>{scratch.write("source/secret-name.txt", content).string()});
    sender->rendezvous.apiUrl = senderApi->url();
    std::vector<std::string> senderChecks;
    std::vector<std::string> receiverChecks;
    sender->onCheck = [&](const std::string& check) { senderChecks.push_back(check); };

    TransferPair pair;
    pair.receiverCode = testCase.typed;
    pair.prepareReceiver = [&](ReceiveTask& receiver) {
        receiver.rendezvous.apiUrl = receiverApi->url();
        receiver.onCheck = [&](const std::string& check) { receiverChecks.push_back(check); };
    };
    const PairOutcome outcome = pair.run(sender, (scratch / "target").string());
    ASSERT_TRUE(outcome.receiver);

    if (testCase.delivered) {
        EXPECT_EQ(outcome.sent, TaskResult::success);
        EXPECT_EQ(outcome.received, TaskResult::success);
        EXPECT_EQ(readFile(scratch / "target/secret-name.txt"), content);
    } else {
        EXPECT_EQ(outcome.sent, TaskResult::failed);
        EXPECT_EQ(outcome.received, TaskResult::failed);
        EXPECT_EQ(sender->error(), TaskError::unproven);
        EXPECT_EQ(outcome.receiver->error(), TaskError::unproven);
        EXPECT_FALSE(std::filesystem::exists(scratch / "target/secret-name.txt"));
        if (testCase.behaviour == Relay::bridges) {
            // Only the two proofs crossed the middle: no item list, name or byte.
            EXPECT_EQ(middle.seen(), (std::vector<std::string>{"confirm", "confirm"}));
        }
    }
    switch (testCase.checks) {
    case RelayCase::Checks::equal:
        ASSERT_EQ(senderChecks.size(), 1u);
        EXPECT_EQ(senderChecks, receiverChecks);
        EXPECT_EQ(senderChecks[0].size(), 9u) << senderChecks[0];
        break;
    case RelayCase::Checks::emptyOnBoth:
        EXPECT_EQ(senderChecks, std::vector<std::string>{""});
        EXPECT_EQ(receiverChecks, std::vector<std::string>{""});
        break;
    case RelayCase::Checks::none:
        EXPECT_TRUE(senderChecks.empty());
        EXPECT_TRUE(receiverChecks.empty());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Relays, CodeProofThroughRelayTest,
    ::testing::Values(RelayCase{"honest", Relay::honest, code, true, RelayCase::Checks::equal},
                      // Each side then meets what a peer of the plain protocol sends.
                      RelayCase{"hides_the_shares", Relay::hidesShares, code, true, RelayCase::Checks::emptyOnBoth},
                      RelayCase{"bridges_two_channels", Relay::bridges, code, false, RelayCase::Checks::none},
                      // A rendezvous that answers a receiver's code with another
                      // sender's: the receiver proves what it typed.
                      RelayCase{"answers_another_code", Relay::honest, "654321", false, RelayCase::Checks::none}),
    [](const ::testing::TestParamInfo<RelayCase>& info) { return info.param.name; });

} // namespace
} // namespace tessaport::test
