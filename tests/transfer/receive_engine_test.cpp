// The receiving engine against a scripted sender: which requests and
// acknowledgements it sends for the parts it is given, what it keeps on disk,
// and how unusable parts, lists and the sender's notices end the transfer.

#include "mounted_folder.hpp"
#include "scratch_folder.hpp"
#include "scripted_peer.hpp"

#include "transfer/protocol.hpp"
#include "transfer/receive_engine.hpp"
#include "transfer/receive_task.hpp"
#include "transfer/transfer_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fields of an unsplit list, in the order given. There is no "checksums" member, so the receiver
// finishes these items without waiting for a checksum; a test that wants one adds the member
// itself.
Json itemList(std::initializer_list<std::pair<std::string, std::int64_t>> items)
{
    Json data = Json::array();
    for (const auto& [id, size] : items)
        data.push_back(Json{{"id", id}, {"size", size}});
    return Json{{"data", data}};
}

// Each part repeats a letter of its own ('a' for part 0, 'b' for part 1, 'a' again for part 26),
// so the file's contents show which part went where.
Bytes tenBytes(int part)
{
    return Bytes(10, static_cast<std::uint8_t>('a' + part % 26));
}

// Has to match the transcript's wording of a request exactly, as the tests compare whole lines.
std::string requestLine(const std::string& id, std::int64_t start)
{
    return "-> request_data \"" + id + "\" " + std::to_string(start);
}

// Plays the sender: tests put messages into the scripted channel, run the loop until the receiver
// has answered, and then compare the transcript, the files and the task's result. The waiting
// helpers also stop once there is a result, because a transfer that has ended sends nothing more
// and the awaited count might never be reached.
class ReceiveEngineTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    ScriptedPeer peer;
    // The initializer calls folder(), which uses scratch, so scratch must stay declared above this
    // member.
    std::shared_ptr<ReceiveTask> task = std::make_shared<ReceiveTask>(ScriptedPeer::issuedCode(), folder().string());
    // Counts the reports of a complete list; a refused or unfinished list must leave it at 0.
    int listsReported = 0;

    // Only names the place. Tests that need a file or a mount there set it up before the transfer
    // starts.
    fs::path folder() const { return scratch / "in"; }

    ScriptedChannel& startReceiving()
    {
        // Set before the start, so that no report can be missed.
        task->onItemList = [this](const ItemSizes&, const ItemAttributes&) { ++listsReported; };
        peer.start(task);
        return peer.openChannel();
    }

    // Delivers the list and runs until the receiver has asked for something.
    void deliverList(ScriptedChannel& channel, Json list)
    {
        // Counting from what was already sent lets this work on a channel in any state. The
        // awaited command may be a request or, for a refused list, an "error".
        const std::size_t before = channel.commands().size();
        channel.deliverCommand("data_list", std::move(list));
        runUntilCommands(channel, before + 1);
    }

    // Files are opened, written and closed off the loop: a scripted sender
    // waits for what a real one waits for before it goes on.
    void runUntilCommands(ScriptedChannel& channel, std::size_t count)
    {
        peer.runUntil([&] { return channel.commands().size() >= count || peer.result; });
    }

    // Acknowledgements are not among the commands and need a wait of their own.
    void runUntilAcknowledgements(ScriptedChannel& channel, std::size_t count)
    {
        peer.runUntil([&] { return channel.acknowledgements().size() >= count || peer.result; });
    }
};

// Eleven parts of ten bytes separate the two reasons to acknowledge: the tenth part gives 100, and
// the end of the item gives 110 after only one part more.
TEST_F(ReceiveEngineTest, AcknowledgesEveryTenthPartAndTheItemsEnd)
{
    ScriptedChannel& channel = startReceiving();
    deliverList(channel, itemList({{"a.bin", 110}}));
    std::string expected;
    for (int part = 0; part < 11; ++part) {
        channel.deliverPart(part * 10, tenBytes(part));
        const Bytes bytes = tenBytes(part);
        expected.append(bytes.begin(), bytes.end());
        // The acknowledgement follows the writing, which happens off the loop. Without this wait
        // the eleventh part could enter the transcript before "-> ack 100", and the order expected
        // below would not be fixed.
        if (part == 9) {
            runUntilAcknowledgements(channel, 1);
        }
    }
    ASSERT_TRUE(peer.runToResult());

    EXPECT_THAT(channel.transcript(),
                ElementsAre("<- data_list", requestLine("a.bin", 0), "<- part 0+10", "<- part 10+10", "<- part 20+10",
                            "<- part 30+10", "<- part 40+10", "<- part 50+10", "<- part 60+10", "<- part 70+10",
                            "<- part 80+10", "<- part 90+10", "-> ack 100", "<- part 100+10", "-> ack 110",
                            "-> finished"));
    EXPECT_EQ(peer.result, TaskResult::success);
    EXPECT_EQ(readFile(folder() / "a.bin"), expected);
    EXPECT_FALSE(fs::exists(folder() / "a.bin.tessaport"));
}

TEST_F(ReceiveEngineTest, ALeftoverPartBeforeTheFirstAcceptedOneIsSkipped)
{
    ScriptedChannel& channel = startReceiving();
    deliverList(channel, itemList({{"a.bin", 20}}));
    // Position 4000 lies outside the 20-byte item. Such a part is skipped only while no part of
    // the item has been accepted; after that a wrong position ends the attempt, as
    // ReceiveEngineUnusablePart shows.
    channel.deliverPart(4000, Bytes(10, 'x')); // the tail of an earlier exchange
    channel.deliverPart(0, tenBytes(0));
    channel.deliverPart(10, tenBytes(1));
    ASSERT_TRUE(peer.runToResult());

    EXPECT_EQ(peer.result, TaskResult::success);
    EXPECT_EQ(readFile(folder() / "a.bin"), "aaaaaaaaaabbbbbbbbbb");
    // Two parts are short of the ten that call for an acknowledgement, so the only one comes from
    // the end of the item.
    EXPECT_THAT(channel.acknowledgements(), ElementsAre(20));
}

// Each attempt gets some parts of the item, then one it cannot use.
struct UnusablePartCase {
    std::string name;
    int goodPartsPerAttempt;
    std::function<Bytes(std::int64_t position)> unusable; // the next expected position
    // GoogleTest finds this function by the type of its argument and prints the case's name in its
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const UnusablePartCase& c, std::ostream* out) { *out << c.name; }
};

class ReceiveEngineUnusablePart : public ReceiveEngineTest, public ::testing::WithParamInterface<UnusablePartCase> {};

TEST_P(ReceiveEngineUnusablePart, EndsTheAttemptDisconnectedKeepingWhatArrived)
{
    const UnusablePartCase& c = GetParam();
    startReceiving();
    // Bytes the temporary file should hold, carried from one attempt to the next. With two good
    // parts an attempt, the first asks from 0 and ends with 20, the second asks from 20 and ends
    // with 40.
    std::int64_t held = 0;
    for (std::size_t attempt = 0; attempt < TransferRunner::maxAttempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        // startReceiving() has already opened the first attempt's channel; each later attempt
        // needs a new one.
        ScriptedChannel& channel = attempt == 0 ? *peer.channel(0) : peer.openChannel(attempt);
        // Every attempt begins with the list again; the position to go on from comes from the
        // receiver, not from the sender.
        deliverList(channel, itemList({{"a.bin", 1000}}));
        for (int part = 0; part < c.goodPartsPerAttempt; ++part) {
            channel.deliverPart(held, tenBytes(part));
            held += 10;
        }
        channel.deliverBinary(c.unusable(held));
        // Closed, and the attempt's outcome taken once all its work has ended.
        ASSERT_TRUE(peer.runUntil([&] { return channel.closed() && task->error(); }));

        // The item is asked for from what the temporary file holds, and
        // neither "finished" nor "error" goes back.
        EXPECT_EQ(channel.transcript().at(1), requestLine("a.bin", held - 10 * c.goodPartsPerAttempt));
        EXPECT_THAT(channel.commandTypes(), ElementsAre("request_data"));
        EXPECT_EQ(task->error(), TaskError::disconnected);
        // The exact size shows that nothing of the unusable message was written, and that the
        // bytes of earlier attempts are still there.
        EXPECT_EQ(fs::file_size(folder() / "a.bin.tessaport"), static_cast<std::uintmax_t>(held));
    }
    ASSERT_TRUE(peer.runToResult());
    EXPECT_EQ(peer.result, TaskResult::failed);
    EXPECT_EQ(task->error(), TaskError::disconnected);
    // Each attempt asks for a code, so the number of codes is the number of attempts made.
    EXPECT_EQ(peer.codes.size(), static_cast<std::size_t>(TransferRunner::maxAttempts));
    EXPECT_FALSE(fs::exists(folder() / "a.bin"));
}

// The first case is off by five: after 20 good bytes it claims position 25. The others are shorter
// than the eight bytes of a position, and the last one comes before any accepted part: a message
// without a readable position is not skipped like a leftover part, it ends the attempt.
INSTANTIATE_TEST_SUITE_P(Cases, ReceiveEngineUnusablePart,
                         ::testing::Values(UnusablePartCase{"wrong_position_after_accepted_parts", 2,
                                                            [](std::int64_t next) {
                                                                const Bytes payload(10, 'z');
                                                                return encodeDataPart(next + 5, payload.data(),
                                                                                      payload.size());
                                                            }},
                                           UnusablePartCase{"short_message_after_accepted_parts", 2,
                                                            [](std::int64_t) {
                                                                return Bytes{0, 0, 0};
                                                            }},
                                           UnusablePartCase{"short_message_first", 0,
                                                            [](std::int64_t) { return Bytes{0, 0, 0, 0, 0, 0, 0}; }}),
                         [](const auto& info) { return info.param.name; });

struct UnusableListCase {
    std::string name;
    std::string entry; // one entry of "data", as JSON text
    friend void PrintTo(const UnusableListCase& c, std::ostream* out) { *out << c.name; }
};

class ReceiveEngineUnusableList : public ReceiveEngineTest, public ::testing::WithParamInterface<UnusableListCase> {};

TEST_P(ReceiveEngineUnusableList, FailsAndTellsTheSender)
{
    ScriptedChannel& channel = startReceiving();
    // The good entry comes first, so the refusal must come from the second. Its size of 1 matters
    // too: added to 9007199254740991 it takes the total over the limit, while that entry alone
    // would be accepted.
    Json list{{"data", Json::array({Json{{"id", "fine"}, {"size", 1}}, Json::parse(GetParam().entry)})}};
    deliverList(channel, list);
    ASSERT_TRUE(peer.runToResult());

    EXPECT_EQ(peer.result, TaskResult::failed);
    EXPECT_EQ(task->error(), TaskError::dataInvalid);
    // A single "error" and no request: the list is refused as a whole, and the good entry is not
    // fetched.
    EXPECT_THAT(channel.commandTypes(), ElementsAre("error"));
    EXPECT_EQ(listsReported, 0);
    EXPECT_EQ(peer.codes.size(), 1u) << "not retried";
}

// In the last case the id and size are fine and "m" is a member the receiver has no use for; the
// forty nested arrays alone make the list unusable.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveEngineUnusableList,
    ::testing::Values(
        UnusableListCase{"id_missing", R"({"size":1})"}, UnusableListCase{"id_a_number", R"({"id":5,"size":1})"},
        UnusableListCase{"id_empty", R"({"id":"","size":1})"}, UnusableListCase{"size_missing", R"({"id":"a"})"},
        UnusableListCase{"size_a_text", R"({"id":"a","size":"1"})"},
        UnusableListCase{"size_a_fraction", R"({"id":"a","size":1.5})"},
        UnusableListCase{"size_negative", R"({"id":"a","size":-1})"}, UnusableListCase{"entry_not_an_object", R"("a")"},
        UnusableListCase{"size_beyond_any_file", R"({"id":"a","size":9007199254740992})"},
        UnusableListCase{"sizes_adding_up_beyond_any_file", R"({"id":"a","size":9007199254740991})"},
        UnusableListCase{"text_too_long", R"({"id":".tessaport_text","size":16777217})"},
        UnusableListCase{"nested_too_deep",
                         R"({"id":"a","size":1,"m":)" + std::string(40, '[') + std::string(40, ']') + "}"}),
    [](const auto& info) { return info.param.name; });

// An id that could pose as the partial file of another item is refused like one leading
// outside the folder: nothing is written, and the sender hears of it.
TEST_F(ReceiveEngineTest, IdNamingAPartialFileIsRefused)
{
    ScriptedChannel& channel = startReceiving();
    deliverList(channel, itemList({{"a.txt.tessaport", 3}}));
    ASSERT_TRUE(peer.runToResult());

    EXPECT_EQ(peer.result, TaskResult::failed);
    // The list itself is well formed, so the error is that of opening the item and not
    // dataInvalid.
    EXPECT_EQ(task->error(), TaskError::dataOpen);
    EXPECT_THAT(channel.commandTypes(), ElementsAre("error"));
    EXPECT_FALSE(fs::exists(folder() / "a.txt.tessaport"));
    // The refused id must not get a temporary file of its own either.
    EXPECT_FALSE(fs::exists(folder() / "a.txt.tessaport.tessaport"));
}

TEST_F(ReceiveEngineTest, UnusableListAfterALostChannelIsNotRetried)
{
    ScriptedChannel& first = startReceiving();
    deliverList(first, itemList({{"a.bin", 100}}));
    // A lost channel is a failure that leads to another attempt, which opens the second channel.
    first.reportClosed();
    ScriptedChannel& second = peer.openChannel(1);
    // This entry has no size. The item was accepted in the first attempt, but that does not make
    // up for what the new list lacks.
    deliverList(second, Json{{"data", Json::array({Json{{"id", "a.bin"}}})}});
    ASSERT_TRUE(peer.runToResult());

    EXPECT_EQ(peer.result, TaskResult::failed);
    EXPECT_EQ(task->error(), TaskError::dataInvalid);
    EXPECT_THAT(second.commandTypes(), ElementsAre("error"));
    // One code for the lost attempt and one for the refused list; a retry would have added a
    // third.
    EXPECT_EQ(peer.codes.size(), 2u);
}

TEST_F(ReceiveEngineTest, ListInTwoPartsIsTakenWhenTheLastPartArrives)
{
    ScriptedChannel& channel = startReceiving();
    channel.deliverCommand("data_list", Json{{"part", 0}, {"part_size", 2}, {"data", itemList({{"a", 1}})["data"]}});
    // Nothing is expected back after the first part, so there is nothing to wait for; the work
    // that is ready is run, and the checks then show that the receiver stayed silent.
    peer.runReady();
    EXPECT_THAT(channel.commands(), IsEmpty());
    EXPECT_EQ(listsReported, 0);

    deliverList(channel, Json{{"part", 1}, {"part_size", 2}, {"data", itemList({{"b", 2}})["data"]}});
    EXPECT_EQ(listsReported, 1);
    EXPECT_EQ(task->itemSizes().size(), 2u);
    channel.deliverPart(0, Bytes{'A'});
    // Positions count within an item, and both items begin at 0. The next part belongs to "b" only
    // once "b" has been asked for.
    runUntilCommands(channel, 2);
    channel.deliverPart(0, Bytes{'B', 'B'});
    ASSERT_TRUE(peer.runToResult());

    EXPECT_EQ(peer.result, TaskResult::success);
    EXPECT_THAT(channel.commandTypes(), ElementsAre("request_data", "request_data", "finished"));
    EXPECT_EQ(readFile(folder() / "a"), "A");
    EXPECT_EQ(readFile(folder() / "b"), "BB");
}

TEST_F(ReceiveEngineTest, EmptyItemIsRequestedFromZeroAndClosedAtOnce)
{
    ScriptedChannel& channel = startReceiving();
    deliverList(channel, itemList({{"empty", 0}, {"b", 3}}));
    // Both requests come before any part is delivered, as the empty item needs none.
    runUntilCommands(channel, 2);
    channel.deliverPart(0, Bytes{'x', 'y', 'z'});
    ASSERT_TRUE(peer.runToResult());

    // The empty item is requested but never acknowledged, since no bytes of it arrive.
    EXPECT_THAT(channel.transcript(),
                ElementsAre("<- data_list", requestLine("empty", 0), requestLine("b", 0), "<- part 0+3", "-> ack 3",
                            "-> finished"));
    EXPECT_EQ(peer.result, TaskResult::success);
    // An item without bytes must still leave a file behind.
    ASSERT_TRUE(fs::is_regular_file(folder() / "empty"));
    EXPECT_EQ(fs::file_size(folder() / "empty"), 0u);
}

// A sender that announces checksums follows each item with one. Bytes that do not hash to it
// are removed and asked for once more from 0, in the same attempt; a second time the
// transfer fails with the data error.
struct ChecksumRoundCase {
    std::string name;
    std::string secondDigest; // of the second round's checksum
    TaskResult result;
};

class ReceiveEngineChecksum : public ReceiveEngineTest, public ::testing::WithParamInterface<ChecksumRoundCase> {};

TEST_P(ReceiveEngineChecksum, BytesOtherThanTheSendersAreAskedForOnceMore)
{
    const ChecksumRoundCase& c = GetParam();
    // SHA-256 of "abcdefghij".
    const std::string right = "72399361da6a7754fec986dca5b7cbaf1c810a28ded4abaf56b2106d06cb78b0";
    // As long as the right digest, so it is refused for its value and not for its form.
    const std::string wrong(64, '0');
    ScriptedChannel& channel = startReceiving();
    Json list = itemList({{"a.bin", 10}});
    // This member makes the receiver hold back the end of the item until a checksum has come.
    list["checksums"] = "sha256";
    deliverList(channel, list);
    const Bytes bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    channel.deliverPart(0, bytes);
    channel.deliverCommand("checksum", Json{{"id", "a.bin"}, {"sha256", wrong}});
    // The second command is the repeated request. The bytes go out again only after it, when the
    // receiver has dropped the first round and expects position 0.
    runUntilCommands(channel, 2);
    channel.deliverPart(0, bytes);
    // The case names one of the two digests, and any text other than "right" selects the wrong
    // one.
    channel.deliverCommand("checksum", Json{{"id", "a.bin"}, {"sha256", c.secondDigest == "right" ? right : wrong}});
    ASSERT_TRUE(peer.runToResult());

    EXPECT_EQ(peer.result, c.result);
    EXPECT_EQ(peer.codes.size(), 1u) << "all in one attempt";
    EXPECT_THAT(channel.commandTypes(),
                ElementsAre("request_data", "request_data", c.result == TaskResult::success ? "finished" : "error"));
    // All ten bytes had arrived, yet the second round starts from 0: a checksum covers the whole
    // item and cannot tell which bytes are bad.
    EXPECT_EQ(channel.commands()[1].fields["startpos"], 0);
    // The temporary file is gone in both cases: it became the finished file, or it was removed
    // with the bad bytes.
    EXPECT_FALSE(fs::exists(folder() / "a.bin.tessaport"));
    if (c.result == TaskResult::success) {
        EXPECT_EQ(readFile(folder() / "a.bin"), "abcdefghij");
    } else {
        EXPECT_EQ(task->error(), TaskError::dataInvalid);
        EXPECT_FALSE(fs::exists(folder() / "a.bin"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveEngineChecksum,
                         ::testing::Values(ChecksumRoundCase{"right_the_second_time", "right", TaskResult::success},
                                           ChecksumRoundCase{"wrong_twice", "wrong", TaskResult::failed}),
                         [](const auto& info) { return info.param.name; });

// Small items are asked for before the parts of the one before arrive; an
// item beyond the budget waits for its turn, and the ones after it with it.
TEST_F(ReceiveEngineTest, AsksForSmallItemsAheadAndALargeOneInItsTurn)
{
    // One byte over the budget is enough to keep the item from being asked for ahead.
    constexpr std::int64_t large = ReceiveEngine::aheadBytesLimit + 1;
    ScriptedChannel& channel = startReceiving();
    deliverList(channel, itemList({{"a", 2}, {"b", 3}, {"c", large}, {"d", 1}}));
    // Only "a" and "b" are asked for at this point. "d" would fit the budget, but it stays behind
    // "c", so the requests keep the order of the list.
    runUntilCommands(channel, 2);
    channel.deliverPart(0, Bytes{'A', 'A'});
    // Both parts are at position 0 and name no item. The receiver tells them apart by the order of
    // its requests: two bytes complete "a", so the next part belongs to "b".
    channel.deliverPart(0, Bytes{'B', 'B', 'B'});
    // With "a" and "b" complete, "c" gets its turn and "d" is asked for right behind it, before
    // any byte of "c" has arrived.
    runUntilCommands(channel, 4);
    channel.deliverPart(0, Bytes(static_cast<std::size_t>(large), 'C'));
    channel.deliverPart(0, Bytes{'D'});
    ASSERT_TRUE(peer.runToResult());

    EXPECT_THAT(channel.transcript(),
                ElementsAre("<- data_list", requestLine("a", 0), requestLine("b", 0), "<- part 0+2", "<- part 0+3",
                            "-> ack 2", "-> ack 3", requestLine("c", 0), requestLine("d", 0),
                            "<- part 0+" + std::to_string(large), "<- part 0+1", "-> ack " + std::to_string(large),
                            "-> ack 1", "-> finished"));
    EXPECT_EQ(peer.result, TaskResult::success);
    EXPECT_EQ(readFile(folder() / "a"), "AA");
    EXPECT_EQ(readFile(folder() / "b"), "BBB");
    EXPECT_EQ(fs::file_size(folder() / "c"), static_cast<std::uintmax_t>(large));
    EXPECT_EQ(readFile(folder() / "d"), "D");
}

// An item the folder cannot tell about (here a file stands where its folder
// belongs) is not asked for ahead: the ones before it arrive, and its own open
// fails in its turn.
TEST_F(ReceiveEngineTest, AnItemThatCannotBeLookedAtWaitsForItsTurn)
{
    // With a file at "in/x", the item "x/b" has no folder to go into. Writing it also creates the
    // download folder before the transfer starts.
    scratch.write("in/x", "a file where a folder belongs");
    ScriptedChannel& channel = startReceiving();
    deliverList(channel, itemList({{"a", 2}, {"x/b", 3}}));
    channel.deliverPart(0, Bytes{'A', 'A'});
    ASSERT_TRUE(peer.runToResult());

    // There is no request for "x/b", and the "error" comes only after "a" has been acknowledged:
    // the bad item does not cost the good one before it.
    EXPECT_THAT(channel.transcript(),
                ElementsAre("<- data_list", requestLine("a", 0), "<- part 0+2", "-> ack 2", "-> error"));
    EXPECT_EQ(peer.result, TaskResult::failed);
    EXPECT_EQ(task->error(), TaskError::dataOpen);
    EXPECT_EQ(readFile(folder() / "a"), "AA");
}

// The download folder is a small file system that cannot take the item.
struct FailingTargetCase {
    std::string name;
    bool readOnly;
    TaskError error;
    std::vector<std::string> commands;
    friend void PrintTo(const FailingTargetCase& c, std::ostream* out) { *out << c.name; }
};

class ReceiveEngineFailingTarget : public ReceiveEngineTest, public ::testing::WithParamInterface<FailingTargetCase> {};

TEST_P(ReceiveEngineFailingTarget, EndsTheTransferHavingAcknowledgedOnlyWrittenBytes)
{
    const FailingTargetCase& c = GetParam();
    // Mounted before the transfer starts, so the receiver writes into the small file system. As a
    // local variable it is unmounted when the test body ends, before the fixture's members are
    // destroyed.
    MountedFolder target(folder(), "128k", c.readOnly);
    if (!target.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    ScriptedChannel& channel = startReceiving();
    // Forty parts of 10000 bytes make 400000, against the 131072 that 128k allows. The first ten
    // parts, 100000 bytes, fit and are acknowledged, while the fourteenth would reach 140000.
    constexpr int parts = 40;
    deliverList(channel, itemList({{"a.bin", parts * 10000}}));
    if (!c.readOnly) {
        for (int part = 0; part < parts; ++part) {
            channel.deliverPart(part * 10000, Bytes(10000, static_cast<std::uint8_t>('a' + part % 26)));
        }
    }
    ASSERT_TRUE(peer.runToResult());

    EXPECT_EQ(peer.result, TaskResult::failed);
    EXPECT_EQ(task->error(), c.error);
    EXPECT_EQ(channel.commandTypes(), c.commands);
    EXPECT_EQ(peer.codes.size(), 1u) << "a file failure is not retried";
    EXPECT_FALSE(fs::exists(folder() / "a.bin"));
    if (!c.readOnly) {
        // What the temporary file really holds is the upper limit for each acknowledgement. The
        // sender may count acknowledged bytes as delivered, so none may be acknowledged before it
        // is written.
        const auto held = static_cast<std::int64_t>(fs::file_size(folder() / "a.bin.tessaport"));
        EXPECT_LT(held, parts * 10000);
        EXPECT_FALSE(channel.acknowledgements().empty()) << "the first ten parts fit";
        for (std::int64_t acknowledged : channel.acknowledgements()) {
            EXPECT_LE(acknowledged, held) << "acknowledged before it was written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveEngineFailingTarget,
                         ::testing::Values(FailingTargetCase{
                             "full_disk", false, TaskError::dataWrite, {"request_data", "error"}}),
                         [](const auto& info) { return info.param.name; });

// A download folder that cannot take any item fails the transfer at once: no code is
// asked for, so the sender never sees a receiver that then fails.
enum class UnusableFolder { readOnly, fileInTheWay, missingUnderAFile };

class ReceiveEngineUnusableFolder : public ReceiveEngineTest, public ::testing::WithParamInterface<UnusableFolder> {};

TEST_P(ReceiveEngineUnusableFolder, FailsBeforeAnyPeerIsContacted)
{
    // Only one case mounts anything, hence the optional. It is declared outside the switch so that
    // the mount lasts until the transfer has ended.
    std::optional<MountedFolder> readOnly;
    switch (GetParam()) {
    case UnusableFolder::readOnly:
        readOnly.emplace(folder(), "128k", true);
        if (!readOnly->mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
        break;
    case UnusableFolder::fileInTheWay:
        // The file takes the very path of the download folder, so no folder can be made there.
        scratch.write("in", "a file");
        break;
    case UnusableFolder::missingUnderAFile:
        scratch.write("in", "a file");
        // The fixture's task already points at folder(), so a new one with the deeper path has to
        // take its place before the start.
        task = std::make_shared<ReceiveTask>(ScriptedPeer::issuedCode(), (folder() / "below").string());
        break;
    }
    // Started directly and not through startReceiving(), which would go on to open a channel that
    // this transfer never gets to.
    peer.start(task);
    ASSERT_TRUE(peer.runToResult());

    EXPECT_EQ(peer.result, TaskResult::failed);
    // All three causes give the same error, so a caller cannot tell from it what is wrong with the
    // folder.
    EXPECT_EQ(task->error(), TaskError::dataWrite);
    EXPECT_TRUE(peer.codes.empty());
    EXPECT_EQ(peer.peerConnections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveEngineUnusableFolder,
                         ::testing::Values(UnusableFolder::readOnly, UnusableFolder::fileInTheWay,
                                           UnusableFolder::missingUnderAFile),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so each value is mapped to one by hand. A new value would
                             // fall into the default and clash with the last name.
                             switch (info.param) {
                             case UnusableFolder::readOnly:
                                 return "read_only";
                             case UnusableFolder::fileInTheWay:
                                 return "file_in_the_way";
                             default:
                                 return "missing_under_a_file";
                             }
                         });

struct NoticeCase {
    std::string command;
    TaskResult result;
    // Empty when the notice is not a failure: neither "finished" nor "cancel" leaves an error on
    // the task.
    std::optional<TaskError> error;
    // Whether the channel is already closed once the ready work after the notice has run;
    // otherwise it closes later, but before the result is checked.
    bool closesAtOnce;
    friend void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.command; }
};

class ReceiveEngineNotice : public ReceiveEngineTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(ReceiveEngineNotice, FromTheSenderEndsTheTransfer)
{
    const NoticeCase& c = GetParam();
    ScriptedChannel& channel = startReceiving();
    // The item is far from complete when the notice comes, with 10 of 100 bytes delivered, so the
    // notice alone ends the transfer.
    deliverList(channel, itemList({{"a.bin", 100}}));
    channel.deliverPart(0, tenBytes(0));
    // Lets the receiver take in the part before the notice is delivered.
    peer.runReady();
    channel.deliverCommand(c.command);
    peer.runReady();
    EXPECT_EQ(channel.closed(), c.closesAtOnce) << "closes after its delay";
    ASSERT_TRUE(peer.runToResult());

    EXPECT_EQ(peer.result, c.result);
    EXPECT_EQ(task->error(), c.error);
    EXPECT_TRUE(channel.closed());
    // The sender ended it: nothing goes back.
    EXPECT_THAT(channel.commandTypes(), ElementsAre("request_data"));
    // The partial file stays after each of the notices. Even after "finished" the ten bytes keep
    // their temporary name, because the item is not whole.
    EXPECT_EQ(readFile(folder() / "a.bin.tessaport"), "aaaaaaaaaa");
    // The sender's word is final, so not even "error" leads to another attempt.
    EXPECT_EQ(peer.codes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveEngineNotice,
                         ::testing::Values(NoticeCase{"finished", TaskResult::success, std::nullopt, true},
                                           NoticeCase{"cancel", TaskResult::cancelledByPeer, std::nullopt, false},
                                           NoticeCase{"error", TaskResult::failed, TaskError::peer, false}),
                         [](const auto& info) { return info.param.command; });

} // namespace
} // namespace tessaport::test
