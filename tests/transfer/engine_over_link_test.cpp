// An engine over a link made right here: no API service, no signaling, no
// peer connection. The attempt's outcome is the engine's own, result and error.

#include "scripted_peer.hpp"

#include "connection/data_channel_link.hpp"
#include "transfer/item_files.hpp"
#include "transfer/receive_engine.hpp"
#include "transfer/send_engine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace tessaport::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The body of a "request_data" command: the item and the position from which the receiver wants
// its bytes.
Json request(const std::string& id, std::int64_t start)
{
    return Json{{"id", id}, {"startpos", start}};
}

// One engine on its own loop over one link to a scripted channel.
class EngineOverLink : public ::testing::Test {
protected:
    asio::io_context loop;
    DataChannelLink link{loop.get_executor()};
    std::shared_ptr<ScriptedChannel> channel;
    std::shared_ptr<TransferEngine> engine;
    std::optional<AttemptOutcome> outcome;

    // The order matters: the first poll lets runOver() begin on a channel that is not open yet,
    // and the second lets it react to the opening.
    void start(std::shared_ptr<TransferEngine> made, bool engineSends)
    {
        engine = std::move(made);
        channel = std::make_shared<ScriptedChannel>("link", engineSends);
        link.attach(channel);
        // Ties the attempt's close to the link. This is what the tests observe when they expect
        // the channel to be closed after the outcome.
        auto prepare = [this](const std::shared_ptr<Attempt>& attempt) { attempt->onClose = [this] { link.close(); }; };
        asio::co_spawn(loop, engine->runOver(link, prepare), [this](std::exception_ptr failure, AttemptOutcome ended) {
            // Rethrown out of the loop, so that an exception from the engine fails the test
            // directly.
            if (failure) std::rethrow_exception(failure);
            outcome = ended;
        });
        loop.poll();
        channel->open();
        loop.poll();
    }

    // Checks the condition between slices of 10 ms, at most 1000 of them, so it gives up after
    // about ten seconds. The restart is needed because a loop without work stops and would ignore
    // whatever the test delivers next.
    bool runUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 1000 && !done(); ++i) {
            loop.run_for(10ms);
            if (loop.stopped()) loop.restart();
        }
        return done();
    }
    bool runToOutcome()
    {
        return runUntil([this] { return outcome.has_value(); });
    }
};

// A sender of in-memory items: "item" of 100 bytes and "locked", which cannot be opened.
std::shared_ptr<SendEngine> sender()
{
    // Both items are listed with a size, but the reader below returns null for every id except
    // "item". So "locked" looks normal in the list and fails only when it is opened.
    ItemSizes sizes;
    sizes.set("item", 100);
    sizes.set("locked", 10);
    // The reader's lambda holds this pointer by value, so the bytes it points into live as long as
    // the reader does.
    auto item = std::make_shared<const Bytes>(100, 7);
    return SendEngine::create(
        SendEngine::Config{.itemSizes = sizes},
        SendEngine::Events{.reader = std::make_shared<MemoryItemReader>([item](const std::string& id) -> const Bytes* {
                               return id == "item" ? item.get() : nullptr;
                           })});
}

// Notes the opens and the opens prepared ahead of a memory reader.
class RecordingReader : public MemoryItemReader {
public:
    using MemoryItemReader::MemoryItemReader;
    // Opens and preparations share one list, because their order relative to each other is what
    // the test checks.
    std::vector<std::string> calls;

    // Only notes the call and opens nothing ahead, so every item still goes through open().
    void prepare(const asio::any_io_executor&, const std::string& id, std::int64_t start, std::int64_t) override
    {
        calls.push_back("prepare " + id + " " + std::to_string(start));
    }
    asio::awaitable<void> open(const std::string& id, std::int64_t start, std::int64_t firstLength) override
    {
        // Noted before the real open is awaited, so the list shows when opens begin, not when they
        // end.
        calls.push_back("open " + id + " " + std::to_string(start));
        co_await MemoryItemReader::open(id, start, firstLength);
    }
};

// Keeps what it is given in memory, from position 0.
class MemoryItemWriter : public ItemWriter {
public:
    // The bytes belong to the test, which can compare them once the engine is done.
    explicit MemoryItemWriter(Bytes& written) : written_(written) {}

    // Position 0 means that nothing is held yet, which makes the receiver request the item from
    // its start.
    asio::awaitable<std::int64_t> open(const std::string&) override { co_return 0; }
    asio::awaitable<std::vector<std::int64_t>> heldPositions(std::vector<std::string> ids) override
    {
        // One position for each id asked about, all zero.
        co_return std::vector<std::int64_t>(ids.size(), 0);
    }
    asio::awaitable<void> write(DataPart part) override
    {
        // Appends without looking at the part's position, so the result is right only for parts
        // that arrive in order and without gaps.
        written_.insert(written_.end(), part.payload(), part.payload() + part.payloadSize());
        co_return;
    }
    asio::awaitable<void> flush() override { co_return; }
    asio::awaitable<ItemVerdict> close(const std::string&, std::optional<std::string>,
                                       std::optional<ItemChecksum>) override
    {
        // Accepts the item whatever checksum it is given, so these tests say nothing about
        // verification.
        co_return ItemVerdict::accepted;
    }

private:
    Bytes& written_;
};

TEST_F(EngineOverLink, SenderServesARequestAndEndsWithTheReceiversFinished)
{
    start(sender(), true);
    // The first command is the sender's data_list; a receiver can only ask for items after it.
    ASSERT_TRUE(runUntil([this] { return !channel->commands().empty(); }));
    channel->deliverCommand("request_data", request("item", 40));
    ASSERT_TRUE(runUntil([this] { return !channel->parts().empty(); }));
    // An acknowledgement carries a position in the item, not a count of bytes sent: the request
    // started at 40 and 60 bytes followed, so the end is 100.
    channel->deliverAcknowledgement(100);
    channel->deliverCommand("finished");
    ASSERT_TRUE(runToOutcome());

    EXPECT_EQ(outcome->result, TaskResult::success);
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_THAT(channel->transcript(),
                ElementsAre("-> data_list", "<- request_data \"item\" 40", "-> part 40+60", "-> checksum", "<- ack 100",
                            "<- finished"));
    EXPECT_TRUE(channel->closed());
}

// A request that is here already is announced to the reader behind the open of the one
// served now, never before it, so that the reader can open it meanwhile; an empty item
// has nothing to open.
TEST_F(EngineOverLink, SenderPreparesTheNextRequestedItemBehindTheCurrentOpen)
{
    ItemSizes sizes;
    for (const char* id : {"a", "b", "empty", "c"})
        sizes.set(id, std::string(id) == "empty" ? 0 : 10);
    auto content = std::make_shared<const Bytes>(10, 1);
    auto reader = std::make_shared<RecordingReader>(
        [content](const std::string& id) -> const Bytes* { return id == "empty" ? nullptr : content.get(); });
    start(SendEngine::create(SendEngine::Config{.itemSizes = sizes}, SendEngine::Events{.reader = reader}), true);
    ASSERT_TRUE(runUntil([this] { return !channel->commands().empty(); }));
    // All four requests are delivered without running the loop in between, so the later ones are
    // already waiting when "a" is served.
    for (const char* id : {"a", "b", "empty", "c"})
        channel->deliverCommand("request_data", request(id, 0));
    // Four items give three parts, as the empty one has no bytes to send.
    ASSERT_TRUE(runUntil([this] { return channel->parts().size() == 3; }));

    // While "a" is open the next request is "b", so "b" is prepared. Behind "b" comes the empty
    // item, which is neither prepared nor opened. Nothing waits behind "c".
    EXPECT_THAT(reader->calls, ElementsAre("open a 0", "prepare b 0", "open b 0", "open c 0"));
}

TEST_F(EngineOverLink, ReceiverTakesTheListAndTheItemThenSaysFinished)
{
    Bytes written;
    start(ReceiveEngine::create(ReceiveEngine::Events{.writer = std::make_shared<MemoryItemWriter>(written)}), false);
    channel->deliverCommand("data_list", Json{{"data", Json::array({Json{{"id", "item"}, {"size", 20}}})}});
    ASSERT_TRUE(runUntil([this] { return !channel->commands().empty(); }));
    // The listed size is 20, so this single part completes the item: the receiver acknowledges
    // position 20 and, with no other item in the list, says finished.
    channel->deliverPart(0, Bytes(20, 'x'));
    ASSERT_TRUE(runToOutcome());

    EXPECT_EQ(outcome->result, TaskResult::success);
    EXPECT_EQ(written, Bytes(20, 'x'));
    EXPECT_THAT(channel->transcript(),
                ElementsAre("<- data_list", "-> request_data \"item\" 0", "<- part 0+20", "-> ack 20", "-> finished"));
}

// What happens on the link, and the outcome the attempt returns.
struct EndingCase {
    std::string name;
    // Gets the fixture, the channel and the engine, so a case can act as the stack, the peer or
    // the user.
    std::function<void(EngineOverLink&, ScriptedChannel&, TransferEngine&)> act;
    TaskResult result;
    // Empty for endings that are not failures, such as a cancel from either side.
    std::optional<TaskError> error;
    // The notice the sender sends on its way out, if any.
    std::optional<std::string> notice;
    friend void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class EngineOverLinkEnding : public EngineOverLink, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EngineOverLinkEnding, AttemptReturnsItsOwnOutcome)
{
    const EndingCase& c = GetParam();
    start(sender(), true);
    // Waits until the list is out, so that without a notice the last command is known to be
    // "data_list".
    ASSERT_TRUE(runUntil([this] { return !channel->commands().empty(); }));
    c.act(*this, *channel, *engine);
    ASSERT_TRUE(runToOutcome());

    EXPECT_EQ(outcome->result, c.result);
    EXPECT_EQ(outcome->error, c.error);
    const std::vector<std::string> types = channel->commandTypes();
    ASSERT_FALSE(types.empty());
    if (c.notice) {
        EXPECT_EQ(types.back(), *c.notice);
    } else {
        EXPECT_EQ(types.back(), "data_list");
    }
    EXPECT_TRUE(channel->closed());
}

// A notice is expected only where this side ends the transfer: "cancel" for the user, "error" for
// an item that cannot be opened. When the peer has ended it or the channel has failed, none is
// sent. A refused send counts as a disconnection even though the channel never reported closing.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineOverLinkEnding,
    ::testing::Values(EndingCase{"channel_closes", [](auto&, ScriptedChannel& ch, auto&) { ch.reportClosed(); },
                                 TaskResult::failed, TaskError::disconnected, std::nullopt},
                      EndingCase{"send_refused",
                                 [](auto&, ScriptedChannel& ch, auto&) {
                                     // Refusal is switched on before the request, so it is the
                                     // engine's answer that fails to go out.
                                     ch.refuseSends();
                                     ch.deliverCommand("request_data", request("item", 0));
                                 },
                                 TaskResult::failed, TaskError::disconnected, std::nullopt},
                      EndingCase{"peer_error", [](auto&, ScriptedChannel& ch, auto&) { ch.deliverCommand("error"); },
                                 TaskResult::failed, TaskError::peer, std::nullopt},
                      EndingCase{"peer_cancels", [](auto&, ScriptedChannel& ch, auto&) { ch.deliverCommand("cancel"); },
                                 TaskResult::cancelledByPeer, std::nullopt, std::nullopt},
                      EndingCase{"user_cancels", [](auto&, auto&, TransferEngine& engine) { engine.cancel(); },
                                 TaskResult::cancelled, std::nullopt, "cancel"},
                      EndingCase{"item_cannot_be_opened",
                                 [](auto&, ScriptedChannel& ch, auto&) {
                                     ch.deliverCommand("request_data", request("locked", 0));
                                 },
                                 TaskResult::failed, TaskError::dataOpen, "error"}),
    [](const auto& info) { return info.param.name; });

// A cancel notice queues behind the parts the stack still holds: the channel
// stays open until they have left (or a bound has passed), so the notice is
// not lost with them and the peer hears of the end.
TEST_F(EngineOverLink, ChannelStaysOpenUntilTheNoticeHasLeft)
{
    start(sender(), true);
    ASSERT_TRUE(runUntil([this] { return !channel->commands().empty(); }));
    channel->setBufferedAmount(3 * DataChannelLink::bufferedAmountLimit);
    engine->cancel();

    // Past the brake and the fixed delay after a notice, well inside the bound.
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    // The result is ignored, as this call only lets real time pass while the loop keeps running.
    runUntil([&] { return std::chrono::steady_clock::now() >= until; });
    EXPECT_FALSE(outcome.has_value());
    EXPECT_FALSE(channel->closed());
    // The notice has been handed to the channel, yet the attempt has no outcome while the buffer
    // stays full.
    EXPECT_EQ(channel->commandTypes().back(), "cancel");

    // An empty buffer means the notice has left, which frees the attempt to close.
    channel->setBufferedAmount(0);
    ASSERT_TRUE(runToOutcome());
    EXPECT_EQ(outcome->result, TaskResult::cancelled);
    EXPECT_TRUE(channel->closed());
}

TEST_F(EngineOverLink, AChannelThatNeverDrainsStillEndsTheAttempt)
{
    start(sender(), true);
    ASSERT_TRUE(runUntil([this] { return !channel->commands().empty(); }));
    channel->setBufferedAmount(3 * DataChannelLink::bufferedAmountLimit);
    engine->cancel();

    // The buffer is never lowered here, so the engine's own bound has to end the wait, within the
    // ten seconds or so that runUntil() allows. The result is still the user's cancel, not a
    // failure.
    ASSERT_TRUE(runToOutcome());
    EXPECT_EQ(outcome->result, TaskResult::cancelled);
    EXPECT_TRUE(channel->closed());
}

} // namespace
} // namespace tessaport::test
