/*
 * Tests that a data channel link holds back its open event, commands and binary data until the
 * peer has proved itself. attach() joins a new link to a hand-driven channel and routes the link's
 * events into one record; a test then fires channel events and compares what was heard and what
 * was sent. The link reacts within the channel's own calls, so most checks follow directly, and
 * only the time limit and the question whether the peer is still there need the io_context to run.
 * A test with several cases replaces the channel and the record before it attaches again.
 */
#include "common/bytes.hpp"
#include "connection/data_channel_link.hpp"
#include "wire/typed_message.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {
namespace {

// A channel whose events the test fires; it keeps the texts sent over it.
class HandDrivenChannel : public DataChannel {
public:
    std::string label() const override { return "123456"; }
    DataChannelState state() const override { return state_; }
    std::uint64_t bufferedAmount() const override { return 0; }
    std::optional<std::uint64_t> maxMessageSize() const override { return 262144; }
    bool send(const std::uint8_t* data, std::size_t size, bool) override
    {
        // Copies the bytes, since the buffer belongs to the caller. Sending succeeds in every
        // state, and the unnamed flag is dropped.
        sent.emplace_back(reinterpret_cast<const char*>(data), size);
        return true;
    }
    void setEvents(DataChannelEvents events) override { events_ = std::move(events); }
    // Changes the state without firing onState, unlike open(), so the link hears no event for a
    // close it asks for itself.
    void close() override { state_ = DataChannelState::closed; }

    void open()
    {
        // The state changes before the event fires, so a handler that asks state() already gets
        // open.
        state_ = DataChannelState::open;
        events_.onState(state_);
    }
    void deliverText(const std::string& text)
    {
        events_.onMessage(std::vector<std::uint8_t>(text.begin(), text.end()), false);
    }
    void deliverBinary() { events_.onMessage(std::vector<std::uint8_t>(16, 0), true); }

    std::vector<std::string> sent;

private:
    DataChannelState state_ = DataChannelState::connecting;
    DataChannelEvents events_;
};

std::string confirmText(const std::string& proof)
{
    return encodeTypedMessage("confirm", Json{{"proof", proof}});
}

struct Heard {
    int opens = 0;
    std::vector<std::string> commands;
    int binaries = 0;
    std::vector<std::string> checks;
    std::vector<std::string> refusals;
};

class DataChannelLinkProofTest : public ::testing::Test {
protected:
    // Builds a new link each time, so a test may call it again with another plan. Events and proof
    // are set before the channel is handed over, so nothing can arrive unheard. The callbacks look
    // up heard when they run, so it can be reset by assigning {}.
    void attach(ChannelProof plan, std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        link = std::make_unique<DataChannelLink>(io.get_executor());
        link->setEvents(DataChannelLink::Events{
            .onOpen = [this] { ++heard.opens; },
            .onRecvCommand = [this](const DataChannelCommand& command) { heard.commands.push_back(command.name); },
            .onBinary = [this](Bytes) { ++heard.binaries; },
        });
        link->requireProof(DataChannelLink::Proof{
            .plan = [plan] { return plan; },
            .onConfirmed = [this](const std::string& check) { heard.checks.push_back(check); },
            .onRefused = [this](const std::string& why) { heard.refusals.push_back(why); },
            .limit = limit,
        });
        link->attach(channel);
    }

    // The two proofs differ, so a peer that merely echoed the link's own proof would not pass.
    static ChannelProof confirmPlan()
    {
        return ChannelProof{
            .kind = ChannelProof::Kind::confirm, .ownProof = "mine", .expectedProof = "theirs", .check = "1234 5678"};
    }

    // Declared before link and so destroyed after it, because the link is built on this context's
    // executor.
    boost::asio::io_context io;
    std::unique_ptr<DataChannelLink> link;
    std::shared_ptr<HandDrivenChannel> channel = std::make_shared<HandDrivenChannel>();
    Heard heard;
};

TEST_F(DataChannelLinkProofTest, TheTransferStartsOnlyOnceThePeersProofMatches)
{
    attach(confirmPlan());
    channel->open();
    // The link sends its own proof as soon as the channel opens, without waiting for the peer's,
    // yet does not report itself open.
    EXPECT_EQ(channel->sent, std::vector<std::string>{confirmText("mine")});
    EXPECT_EQ(heard.opens, 0);

    channel->deliverText(confirmText("theirs"));
    EXPECT_EQ(heard.opens, 1);
    EXPECT_EQ(heard.checks, std::vector<std::string>{"1234 5678"});
    EXPECT_TRUE(heard.refusals.empty());
    // The proof itself is not a command of the transfer; what follows is.
    EXPECT_TRUE(heard.commands.empty());
    channel->deliverText(encodeTypedMessage("data_list", Json::object()));
    EXPECT_EQ(heard.commands, std::vector<std::string>{"data_list"});
}

TEST_F(DataChannelLinkProofTest, APeerThatDoesNotProveTheCodeIsRefusedAndNothingOfItIsTaken)
{
    struct Case {
        std::string name;
        std::function<void(HandDrivenChannel&)> peer;
    };
    const std::vector<Case> cases = {
        {"a wrong proof", [](HandDrivenChannel& c) { c.deliverText(confirmText("guessed")); }},
        {"a confirm without a proof", [](HandDrivenChannel& c) { c.deliverText(R"({"type":"confirm"})"); }},
        {"an item list first", [](HandDrivenChannel& c) { c.deliverText(R"({"type":"data_list","data":[]})"); }},
        {"data first", [](HandDrivenChannel& c) { c.deliverBinary(); }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case needs its own channel and an empty record; otherwise the refusal of the case
        // before would be counted again.
        channel = std::make_shared<HandDrivenChannel>();
        heard = {};
        attach(confirmPlan());
        channel->open();
        testCase.peer(*channel);
        // Even the right proof after that is not taken.
        channel->deliverText(confirmText("theirs"));
        channel->deliverBinary();

        // Two more messages followed the offending one, so exactly one refusal means that the link
        // reports it once and then ignores the peer.
        EXPECT_EQ(heard.refusals.size(), 1u);
        EXPECT_EQ(heard.opens, 0);
        EXPECT_TRUE(heard.commands.empty());
        EXPECT_EQ(heard.binaries, 0);
        EXPECT_TRUE(heard.checks.empty());
    }
}

TEST_F(DataChannelLinkProofTest, APeerThatSendsNoProofIsRefusedInTime)
{
    attach(confirmPlan(), std::chrono::milliseconds(20));
    channel->open();
    // Stops halfway through the 20 ms limit. The wait still pending keeps the context from running
    // out of work, so the next run_for() needs no restart().
    io.run_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(heard.refusals.empty());

    io.run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(heard.refusals.size(), 1u);
    EXPECT_EQ(heard.opens, 0);
}

TEST_F(DataChannelLinkProofTest, WhatThePlanSaysAtOpenDecides)
{
    {
        SCOPED_TRACE("a peer of the plain protocol, through a server");
        attach(ChannelProof{.kind = ChannelProof::Kind::none});
        channel->open();
        EXPECT_TRUE(channel->sent.empty());
        EXPECT_EQ(heard.opens, 1);
        // Without a proof to compare, onConfirmed still fires, with an empty check.
        EXPECT_EQ(heard.checks, std::vector<std::string>{""});
        channel->deliverText(encodeTypedMessage("data_list", Json::object()));
        EXPECT_EQ(heard.commands, std::vector<std::string>{"data_list"});
    }
    {
        SCOPED_TRACE("refused before anything is sent");
        channel = std::make_shared<HandDrivenChannel>();
        heard = {};
        attach(ChannelProof{.kind = ChannelProof::Kind::refused, .why = "no share"});
        channel->open();
        EXPECT_TRUE(channel->sent.empty());
        // The plan's why reaches onRefused unchanged.
        EXPECT_EQ(heard.refusals, std::vector<std::string>{"no share"});
        EXPECT_EQ(heard.opens, 0);
    }
}

TEST_F(DataChannelLinkProofTest, AProvenPeerIsAskedWhetherItIsStillThere)
{
    attach(confirmPlan());
    // Waits for the answer however slow the machine: a peer that answers ends
    // the wait at once, so only the silent case waits out its limit.
    const auto ask = [this](std::chrono::milliseconds limit, std::function<void()> peer) {
        // Stays empty if the question never ends. An empty optional equals neither true nor false,
        // so such a case fails either expectation.
        std::optional<bool> answers;
        boost::asio::co_spawn(io, link->peerAnswers(limit), [&](std::exception_ptr, bool result) { answers = result; });
        io.poll(); // the ping goes out
        peer();
        // run_one_for() returns 0 when nothing ran within 30 seconds or no work is left, which
        // ends the loop instead of hanging the test.
        while (!answers && io.run_one_for(std::chrono::seconds(30))) {}
        // A context that ran out of work is stopped, and the poll() of the next question would do
        // nothing without this.
        io.restart();
        return answers;
    };
    constexpr std::chrono::seconds ample{30};
    EXPECT_EQ(ask(ample, [] {}), false) << "not open and proven yet";
    channel->open();
    channel->deliverText(confirmText("theirs"));
    // Drops the confirm sent at open, so the comparison below sees the ping alone.
    channel->sent.clear();

    EXPECT_EQ(ask(ample, [this] { channel->deliverText(encodeTypedMessage("pong", Json::object())); }), true);
    EXPECT_EQ(channel->sent, std::vector<std::string>{encodeTypedMessage("ping", Json::object())});
    EXPECT_EQ(ask(ample, [this] { channel->deliverBinary(); }), true) << "any message shows it is there";
    EXPECT_EQ(ask(std::chrono::milliseconds(50), [] {}), false) << "silent";
    EXPECT_TRUE(heard.commands.empty()) << "neither is a command of the transfer";

    // Asked in turn, it answers at once.
    channel->sent.clear();
    channel->deliverText(encodeTypedMessage("ping", Json::object()));
    EXPECT_EQ(channel->sent, std::vector<std::string>{encodeTypedMessage("pong", Json::object())});
    EXPECT_TRUE(heard.commands.empty());
}

} // namespace
} // namespace tessaport
