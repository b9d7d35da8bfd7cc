// The sending engine against a scripted receiver: what goes over the channel
// for each request, how the sender paces itself, and how a failing source ends
// the transfer.

#include "scratch_folder.hpp"
#include "scripted_peer.hpp"

#include "connection/data_channel_link.hpp"
#include "transfer/send_engine.hpp"
#include "transfer/send_files_task.hpp"
#include "transfer/send_text_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

namespace tessaport::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Expectations are written in terms of the engine's own starting size, so they follow it when it
// changes.
constexpr std::int64_t bufferSize = SendEngine::initialBufferSize;

// A data part by its position and payload length.
struct PartShape {
    std::int64_t position = 0;
    std::int64_t length = 0;
    // Lets whole lists of parts be compared in a single EXPECT_EQ.
    bool operator==(const PartShape&) const = default;
};

// Makes a failed comparison readable: position 250 with 50 bytes prints as 250+50, the same form
// the channel's transcript uses.
std::ostream& operator<<(std::ostream& out, const PartShape& part)
{
    return out << part.position << "+" << part.length;
}

// Drops the payload bytes, so a test can state the expected parts as pairs of numbers and check
// the content separately.
std::vector<PartShape> shapes(const std::vector<SentPart>& parts)
{
    std::vector<PartShape> result;
    for (const SentPart& part : parts) {
        result.push_back({part.position, static_cast<std::int64_t>(part.payload.size())});
    }
    return result;
}

// Repeatable content in which a misplaced part shows. The first term alone repeats after 256
// bytes; adding i / 251 breaks that: byte 0 is 0, while byte 256 is 7936 + 1, cut to 1.
Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 31 + i / 251) & 0xff);
    return bytes;
}

// The content in chunks of `chunk` bytes, from its first byte on every call of the
// task's stream function (each request gets its own copy).
ReadStream chunked(Bytes content, std::size_t chunk, std::size_t chunks)
{
    // The lambda is mutable because it counts its own calls. The counter lives in the closure, so
    // a copy taken before the first call starts at the first byte again.
    return [content = std::move(content), chunk, chunks, next = std::size_t{0}]() mutable -> std::optional<Bytes> {
        // The number of chunks ends the stream, not the length of the content. Passing fewer
        // chunks than the content needs gives a stream that stops early: 300 bytes in chunks of
        // 100 with a count of 2 yield 200 bytes.
        if (next == chunks) return std::nullopt;
        // Both ends are clamped to the content, so the last chunk may be short, and chunks beyond
        // the end are empty instead of out of range.
        const std::size_t from = std::min(content.size(), next * chunk);
        const std::size_t to = std::min(content.size(), from + chunk);
        ++next;
        return Bytes(content.begin() + static_cast<std::ptrdiff_t>(from),
                     content.begin() + static_cast<std::ptrdiff_t>(to));
    };
}

Json request(const std::string& id, std::int64_t start)
{
    return Json{{"id", id}, {"startpos", start}};
}

// The folder is declared before the peer, so it is destroyed after it: files a task may still have
// open or refer to are there until the peer and its loop are gone.
class SendEngineTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    ScriptedPeer peer;

    // Starts the task, opens its channel and runs until the item list has gone out.
    ScriptedChannel& startSending(std::shared_ptr<TransferTask> task,
                                  std::optional<std::uint64_t> maxMessageSize = std::nullopt)
    {
        peer.start(std::move(task));
        ScriptedChannel& channel = peer.takenChannel();
        // The limit has to be in place before the channel opens, since the engine may send from
        // that moment on. This is why the helper does not use openChannel(), which leaves no gap
        // between the two.
        channel.setMaxMessageSize(maxMessageSize);
        channel.open();
        // Returns on the first command. A list that takes several messages may still be on its
        // way, and a test that wants all of it has to run the loop further.
        if (!peer.runUntil([&] { return !channel.commands().empty(); })) {
            throw std::runtime_error("no item list");
        }
        return channel;
    }

    // Runs until `count` parts have gone out (or the task has ended), then
    // everything that is ready without waiting.
    void runUntilParts(ScriptedChannel& channel, std::size_t count, std::chrono::milliseconds limit = 5s)
    {
        // Also stops when the task has ended, so a transfer that failed does not use up the whole
        // limit. The extra run afterwards gives a surplus part the chance to appear; without it, a
        // check for an exact count could pass too early.
        peer.runUntil([&] { return channel.parts().size() >= count || peer.result; }, limit);
        peer.runReady();
    }

    // A receiver that has all it wants says "finished".
    void endTransfer(ScriptedChannel& channel)
    {
        channel.deliverCommand("finished");
        // An ASSERT in a helper leaves only the helper, so the calling test goes on. Calls to this
        // come last in their tests.
        ASSERT_TRUE(peer.runToResult());
        EXPECT_EQ(peer.result, TaskResult::success);
    }
};

// One request and the parts it must produce. The item is a stream when streamChunk is above 0 and
// a file otherwise.
struct PartsCase {
    std::string name;
    std::int64_t size;
    std::int64_t start;
    std::size_t streamChunk; // 0: a file
    std::optional<std::uint64_t> maxMessageSize;
    std::vector<PartShape> expected;
    // GoogleTest prints parameters through this; without it a failure would show the raw bytes of
    // the struct.
    friend void PrintTo(const PartsCase& c, std::ostream* out) { *out << c.name; }
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class SendEngineParts : public SendEngineTest, public ::testing::WithParamInterface<PartsCase> {};

// Sends one request and compares the shape of the parts first, then their bytes against the
// original content. Stating the exact list checks that parts have no gap, do not overlap and stop
// at the end of the item.
TEST_P(SendEngineParts, RequestIsServedInPartsThatFollowOnFromTheStart)
{
    const PartsCase& c = GetParam();
    const Bytes content = pattern(static_cast<std::size_t>(c.size));
    TransferItem item{.name = "item", .size = c.size};
    if (c.streamChunk > 0) {
        // The chunk count is rounded up so that a short last chunk is not lost: 500 bytes in
        // chunks of 100 give (500 + 99) / 100 = 5, and 140000 in chunks of 70000 give 2.
        item.readStream = chunked(content, c.streamChunk, (content.size() + c.streamChunk - 1) / c.streamChunk);
    } else {
        item.path = scratch.write("item", std::string(content.begin(), content.end())).string();
    }
    ScriptedChannel& channel =
        startSending(std::make_shared<SendFilesTask>(std::vector<TransferItem>{item}), c.maxMessageSize);
    // The list must announce the full size, whatever position is requested later.
    ASSERT_EQ(channel.commands()[0].fields["data"][0]["size"], c.size);

    channel.deliverCommand("request_data", request("item", c.start));
    runUntilParts(channel, c.expected.size());

    const std::vector<SentPart> parts = channel.parts();
    EXPECT_EQ(shapes(parts), c.expected);
    for (const SentPart& part : parts) {
        // Has to stop the test when it fails: the comparison below would otherwise read past the
        // end of the content.
        ASSERT_LE(part.position + static_cast<std::int64_t>(part.payload.size()), c.size);
        EXPECT_TRUE(std::equal(part.payload.begin(), part.payload.end(), content.begin() + part.position))
            << "payload at " << part.position;
    }
    EXPECT_FALSE(peer.result) << "the sender waits for the next request";
    endTransfer(channel);
}

// With a limit of 65536, a part carries 65528 bytes because its position takes 8. So 200000 bytes
// make three full parts, 196584 bytes, and a last one of 3416. A stream is also split at its chunk
// borders: 70000 becomes 65528 + 4472, and the next chunk starts a new part. Starting 1000 bytes
// into the second part shifts the later borders by 1000 too, as parts are counted from the
// requested start.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendEngineParts,
    ::testing::Values(PartsCase{"file_from_its_start",
                                bufferSize * 5 / 2,
                                0,
                                0,
                                std::nullopt,
                                {{0, bufferSize}, {bufferSize, bufferSize}, {2 * bufferSize, bufferSize / 2}}},
                      PartsCase{"file_from_inside_its_second_part",
                                bufferSize * 5 / 2,
                                bufferSize + 1000,
                                0,
                                std::nullopt,
                                {{bufferSize + 1000, bufferSize}, {2 * bufferSize + 1000, bufferSize / 2 - 1000}}},
                      // The stream starts at the first byte: chunks wholly before the start
                      // still go out, as parts without payload.
                      PartsCase{"stream_from_inside_its_third_chunk",
                                500,
                                250,
                                100,
                                std::nullopt,
                                {{250, 0}, {250, 0}, {250, 50}, {300, 100}, {400, 100}}},
                      PartsCase{"file_to_a_peer_taking_at_most_65536_bytes",
                                200000,
                                0,
                                0,
                                65536,
                                {{0, 65528}, {65528, 65528}, {131056, 65528}, {196584, 3416}}},
                      PartsCase{"stream_to_a_peer_taking_at_most_65536_bytes",
                                140000,
                                0,
                                70000,
                                65536,
                                {{0, 65528}, {65528, 4472}, {70000, 65528}, {135528, 4472}}}),
    [](const auto& info) { return info.param.name; });

// A request that has no bytes to answer it, either because the id is not in the list or because
// the start is not inside the item.
struct NothingToSendCase {
    std::string name;
    std::string id;
    std::int64_t start;
    friend void PrintTo(const NothingToSendCase& c, std::ostream* out) { *out << c.name; }
};

class SendEngineNothingToSend : public SendEngineTest, public ::testing::WithParamInterface<NothingToSendCase> {};

// The request under test is followed by a valid one, which gives the test something to wait for:
// silence alone could also mean that the engine had not got there yet.
TEST_P(SendEngineNothingToSend, RequestIsPassedOverAndTheNextOneServed)
{
    const NothingToSendCase& c = GetParam();
    TransferItem item{.name = "item", .bytes = pattern(1000), .size = 1000};
    // Items given as bytes need neither a file nor a stream, so the case rests on the request
    // alone.
    ScriptedChannel& channel = startSending(std::make_shared<SendFilesTask>(std::vector<TransferItem>{item}));

    channel.deliverCommand("request_data", request(c.id, c.start));
    channel.deliverCommand("request_data", request("item", 0));
    runUntilParts(channel, 1);

    // Requests are served in order, so anything sent for the first would come first.
    EXPECT_EQ(shapes(channel.parts()), (std::vector<PartShape>{{0, 1000}}));
    EXPECT_FALSE(peer.result);
    endTransfer(channel);
}

// Position 1000 is the first one past a 1000-byte item, so it marks the border; 5000 lies well
// beyond it.
INSTANTIATE_TEST_SUITE_P(Cases, SendEngineNothingToSend,
                         ::testing::Values(NothingToSendCase{"unknown_id", "not/listed", 0},
                                           NothingToSendCase{"start_at_the_size", "item", 1000},
                                           NothingToSendCase{"start_beyond_the_size", "item", 5000}),
                         [](const auto& info) { return info.param.name; });

// ---- Pacing ----

struct PacingCase {
    std::string name;
    std::optional<std::uint64_t> maxMessageSize;
    // The size before any stall: the engine's starting size, or 65528 where the peer's limit of
    // 65536 is the smaller bound.
    std::int64_t firstPartSize;
    std::vector<std::int64_t> partSizesAfterStalls; // one per stall of a second
    friend void PrintTo(const PacingCase& c, std::ostream* out) { *out << c.name; }
};

class SendEngineStall : public SendEngineTest, public ::testing::WithParamInterface<PacingCase> {};

// The test never acknowledges anything, so the engine stops at its window and moves on only by its
// stall timer. It therefore takes real time, about a second for each stall listed in the case.
TEST_P(SendEngineStall, WithoutAcknowledgementsThirtyPartsGoOutThenEachStallShrinksTheParts)
{
    const PacingCase& c = GetParam();
    // Content for 40 full parts, so that the sender stops because of the window and not because it
    // has run out of data.
    const std::int64_t size = c.firstPartSize * 40;
    TransferItem item{.name = "big", .bytes = pattern(static_cast<std::size_t>(size)), .size = size};
    ScriptedChannel& channel =
        startSending(std::make_shared<SendFilesTask>(std::vector<TransferItem>{item}), c.maxMessageSize);

    channel.deliverCommand("request_data", request("big", 0));
    runUntilParts(channel, 30);
    std::vector<SentPart> parts = channel.parts();
    ASSERT_EQ(parts.size(), 30u) << "30 parts beyond the last acknowledgement, then the sender waits";
    // Parts are counted from 0, so the thirtieth starts at 29 times the part size. Its size shows
    // that nothing has shrunk before the first stall.
    EXPECT_EQ(shapes(parts).back(), (PartShape{29 * c.firstPartSize, c.firstPartSize}));

    // From here positions are added up instead of multiplied, because parts differ in size. In the
    // 65536 case the part after the first stall starts at 30 * 65528 = 1965840, the next one 63744
    // further, at 2029584.
    std::int64_t position = 30 * c.firstPartSize;
    for (std::size_t stall = 0; stall < c.partSizesAfterStalls.size(); ++stall) {
        SCOPED_TRACE("stall " + std::to_string(stall + 1));
        // Three seconds leave room for a stall of one second on a slow machine. The exact count
        // below also shows that a stall lets out a single part, not a new window.
        runUntilParts(channel, 31 + stall, 3s);
        parts = channel.parts();
        ASSERT_EQ(parts.size(), 31 + stall);
        EXPECT_EQ(shapes(parts).back(), (PartShape{position, c.partSizesAfterStalls[stall]}));
        position += c.partSizesAfterStalls[stall];
    }
    endTransfer(channel);
}

// Nine tenths of 65528 would be 58975, which is under the floor; this is why the second case gives
// 63744 twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendEngineStall,
    ::testing::Values(PacingCase{"nine_tenths_of_the_first_size", std::nullopt, bufferSize, {230169}},
                      // 65528 shrinks to the floor of 63744 and stays there.
                      PacingCase{"never_below_63744", 65536, 65528, {63744, 63744}}),
    [](const auto& info) { return info.param.name; });

// Thirty parts are out and ten get acknowledged, so the engine may go up to part 40. The item has
// 50, so again the window is what stops it, not the end of the data.
TEST_F(SendEngineTest, AnAcknowledgementEndsThePacingWaitAtOnce)
{
    const std::int64_t size = 50 * bufferSize;
    TransferItem item{.name = "big", .bytes = pattern(static_cast<std::size_t>(size)), .size = size};
    ScriptedChannel& channel = startSending(std::make_shared<SendFilesTask>(std::vector<TransferItem>{item}));
    channel.deliverCommand("request_data", request("big", 0));
    runUntilParts(channel, 30);
    ASSERT_EQ(channel.parts().size(), 30u);

    // The receiver holds ten parts: the window moves on by ten, without
    // waiting for any timer.
    channel.deliverAcknowledgement(10 * bufferSize);
    peer.runReady();

    // Forty and no more: the ten acknowledged parts make room for exactly ten new ones.
    EXPECT_EQ(channel.parts().size(), 40u);
    const auto& transcript = channel.transcript();
    const auto ack = std::find(transcript.begin(), transcript.end(), "<- ack " + std::to_string(10 * bufferSize));
    ASSERT_NE(ack, transcript.end());
    // Checked before the next line reads the entry after the acknowledgement, which must exist for
    // that. The first new part continues at 30 times the part size, so nothing is sent again.
    ASSERT_NE(ack + 1, transcript.end());
    EXPECT_EQ(*(ack + 1), "-> part " + std::to_string(30 * bufferSize) + "+" + std::to_string(bufferSize));
    endTransfer(channel);
}

// Checks the limit from both sides: at the limit the part is held, one byte below it goes out.
TEST_F(SendEngineTest, AFullChannelBufferHoldsThePartUntilItDrains)
{
    TransferItem item{.name = "item", .bytes = pattern(1000), .size = 1000};
    ScriptedChannel& channel = startSending(std::make_shared<SendFilesTask>(std::vector<TransferItem>{item}));
    // The buffer is filled before the request comes in; otherwise the part could be sent before
    // the limit applies.
    channel.setBufferedAmount(DataChannelLink::bufferedAmountLimit);
    channel.deliverCommand("request_data", request("item", 0));
    peer.runReady();
    EXPECT_TRUE(channel.parts().empty());

    // Raises the buffer event as well, and this is what wakes the waiting engine: runReady() does
    // not wait for timers.
    channel.setBufferedAmount(DataChannelLink::bufferedAmountLimit - 1);
    peer.runReady();
    EXPECT_EQ(shapes(channel.parts()), (std::vector<PartShape>{{0, 1000}}));
    endTransfer(channel);
}

// ---- Sources that fail ----

struct FailingSourceCase {
    std::string name;
    // A function and not an item, because the parameters are built before any test runs and its
    // scratch folder exists.
    std::function<TransferItem(const ScratchFolder&)> item; // announced with 300 bytes
    std::vector<PartShape> expected;
    TaskError error;
    // Last and with a default, so just the case that needs it has to name it.
    bool removeFileBeforeRequest = false;
    friend void PrintTo(const FailingSourceCase& c, std::ostream* out) { *out << c.name; }
};

class SendEngineFailingSource : public SendEngineTest, public ::testing::WithParamInterface<FailingSourceCase> {};

// The source promises 300 bytes and gives fewer. The parts read before the failure still go out,
// and then the peer is told by an "error" command and the channel is closed. No "checksum" command
// appears, as the item was not completed.
TEST_P(SendEngineFailingSource, EndsTheTransferWithAnErrorToThePeer)
{
    const FailingSourceCase& c = GetParam();
    ScriptedChannel& channel =
        startSending(std::make_shared<SendFilesTask>(std::vector<TransferItem>{c.item(scratch)}));
    // The list is out by now, so the file was there when it was announced and is missing when the
    // engine comes to read it.
    if (c.removeFileBeforeRequest) std::filesystem::remove(scratch / "item");
    channel.deliverCommand("request_data", request("item", 0));

    ASSERT_TRUE(peer.runToResult());
    EXPECT_EQ(peer.result, TaskResult::failed);
    EXPECT_EQ(peer.task().error(), c.error);
    EXPECT_EQ(shapes(channel.parts()), c.expected);
    EXPECT_THAT(channel.commandTypes(), ElementsAre("data_list", "error"));
    EXPECT_TRUE(channel.closed());
    EXPECT_EQ(peer.codes.size(), 1u) << "a file failure is not retried";
}

// Sources that open and then run short or throw end in dataRead, with the parts sent up to that
// point. A file that is not there ends in dataOpen, with no part at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendEngineFailingSource,
    ::testing::Values(FailingSourceCase{"bytes_shorter_than_announced",
                                        [](const ScratchFolder&) {
                                            return TransferItem{.name = "item", .bytes = pattern(100), .size = 300};
                                        },
                                        {{0, 100}},
                                        TaskError::dataRead},
                      FailingSourceCase{"file_shorter_than_announced",
                                        [](const ScratchFolder& scratch) {
                                            return TransferItem{
                                                .path = scratch.write("item", std::string(100, 'x')).string(),
                                                .name = "item",
                                                .size = 300};
                                        },
                                        {{0, 100}},
                                        TaskError::dataRead},
                      FailingSourceCase{"stream_ending_early",
                                        [](const ScratchFolder&) {
                                            return TransferItem{.name = "item",
                                                                .readStream = chunked(pattern(300), 100, 2),
                                                                .size = 300};
                                        },
                                        {{0, 100}, {100, 100}},
                                        TaskError::dataRead},
                      FailingSourceCase{"stream_failing",
                                        [](const ScratchFolder&) {
                                            // The first call gives 100 bytes of value 7, the
                                            // second throws. One part must therefore go out before
                                            // the error.
                                            ReadStream failing = [calls = 0]() mutable -> std::optional<Bytes> {
                                                if (calls++ == 0) return Bytes(100, 7);
                                                throw std::runtime_error("device gone");
                                            };
                                            return TransferItem{.name = "item", .readStream = failing, .size = 300};
                                        },
                                        {{0, 100}},
                                        TaskError::dataRead},
                      FailingSourceCase{"file_gone_before_it_is_read",
                                        [](const ScratchFolder& scratch) {
                                            return TransferItem{
                                                .path = scratch.write("item", std::string(300, 'x')).string(),
                                                .name = "item",
                                                .size = 300};
                                        },
                                        {},
                                        TaskError::dataOpen,
                                        true}),
    [](const auto& info) { return info.param.name; });

// ---- Lists ----

TEST_F(SendEngineTest, TextGoesAsOneItemOfItsUtf8Bytes)
{
    // The accented letter takes two bytes in UTF-8, so the five characters make an item of size 6.
    const std::string text = "h\xc3\xa9llo";
    ScriptedChannel& channel = startSending(std::make_shared<SendTextTask>(text));

    const std::vector<SentCommand> commands = channel.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].type, "data_list");
    // Compares the complete command, so it also shows that a list fitting into one message carries
    // no "part" or "part_size".
    EXPECT_EQ(commands[0].fields, Json::parse(R"({"data":[{"id":".tessaport_text","size":6}],"checksums":"sha256"})"));

    channel.deliverCommand("request_data", request(".tessaport_text", 0));
    runUntilParts(channel, 1);
    const std::vector<SentPart> parts = channel.parts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].position, 0);
    EXPECT_EQ(std::string(parts[0].payload.begin(), parts[0].payload.end()), text);
    // The item's checksum follows its last part.
    ASSERT_TRUE(peer.runUntil([&] { return channel.commands().size() == 2; }));
    EXPECT_EQ(channel.commands()[1].type, "checksum");
    EXPECT_EQ(channel.commands()[1].fields,
              Json::parse(R"({"id":".tessaport_text",)"
                          R"("sha256":"3c48591d8d098a4538f5e013dfcf406e948eac4d3277b10bf614e295d6068179"})"));
    endTransfer(channel);
}

// Replaces the list while the channel is attached but not yet open, then tries again once the list
// is out.
TEST_F(SendEngineTest, ItemsCanBeReplacedOnlyUntilTheListHasGoneOut)
{
    TransferItem first{.name = "first", .bytes = pattern(10), .size = 10};
    TransferItem second{.name = "second", .bytes = pattern(20), .size = 20};
    TransferItem late{.name = "late", .bytes = pattern(30), .size = 30};
    auto task = std::make_shared<SendFilesTask>(std::vector<TransferItem>{first});
    peer.start(task);
    ScriptedChannel& channel = peer.takenChannel();

    // Passes the complete new list: "first" is named again and yet appears once in what goes out,
    // so the call replaces the items and does not append.
    task->addItems({first, second}); // the code is shown, no receiver yet
    channel.open();
    ASSERT_TRUE(peer.runUntil([&] { return !channel.commands().empty(); }));
    EXPECT_EQ(channel.commands()[0].fields["data"],
              Json::parse(R"([{"id":"first","size":10},{"id":"second","size":20}])"));

    try {
        // Reaching the line after this call means that it was accepted, which counts as a failure.
        // Another type of exception would leave the test and fail it as well.
        task->addItems({first, second, late});
        ADD_FAILURE() << "items replaced after the list went out";
    } catch (const std::logic_error& refused) {
        EXPECT_STREQ(refused.what(), "Already sending data.");
    }
    // The sender carries on with the list it sent.
    channel.deliverCommand("request_data", request("second", 0));
    runUntilParts(channel, 1);
    EXPECT_EQ(shapes(channel.parts()), (std::vector<PartShape>{{0, 20}}));
    // The second command is the checksum of the item just sent. Its id shows that the refused
    // change left the order and content of the list alone.
    ASSERT_TRUE(peer.runUntil([&] { return channel.commands().size() == 2; }));
    EXPECT_EQ(channel.commands()[1].fields["id"], "second");
    endTransfer(channel);
}

// One item more than fits into a list message, so the second message carries a single entry.
TEST_F(SendEngineTest, OneHundredAndOneItemsGoInTwoListParts)
{
    std::vector<TransferItem> items;
    for (int i = 0; i < 101; ++i) {
        // Starting at 100 gives every name three digits, from f100 to f200. Each item's only byte
        // is its index, so the payload tells which item was served.
        items.push_back(
            {.name = "f" + std::to_string(100 + i), .bytes = Bytes{static_cast<std::uint8_t>(i)}, .size = 1});
    }
    ScriptedChannel& channel = startSending(std::make_shared<SendFilesTask>(items));
    // startSending() returns as soon as the first list message is out; this lets the second one
    // follow.
    peer.runReady();

    const std::vector<SentCommand> commands = channel.commands();
    ASSERT_EQ(commands.size(), 2u);
    for (std::size_t part = 0; part < 2; ++part) {
        SCOPED_TRACE(part);
        EXPECT_EQ(commands[part].type, "data_list");
        // Parts are numbered from 0, and both messages give the total of 2.
        EXPECT_EQ(commands[part].fields["part"], part);
        EXPECT_EQ(commands[part].fields["part_size"], 2);
    }
    EXPECT_EQ(commands[0].fields["data"].size(), 100u);
    ASSERT_EQ(commands[1].fields["data"].size(), 1u);
    EXPECT_EQ(commands[1].fields["data"][0]["id"], "f200");

    // Asks for an item from the second message, which shows that the engine serves the whole list
    // and not just its first part.
    channel.deliverCommand("request_data", request("f200", 0));
    runUntilParts(channel, 1);
    ASSERT_EQ(channel.parts().size(), 1u);
    // Braces make this one byte of value 100, the index of f200, and not 100 bytes.
    EXPECT_EQ(channel.parts()[0].payload, Bytes{100});
    endTransfer(channel);
}

} // namespace
} // namespace tessaport::test
