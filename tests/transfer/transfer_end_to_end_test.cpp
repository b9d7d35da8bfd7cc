// Whole transfers between a sending and a receiving task of this process, over
// the in-process rendezvous service and a real WebRTC data channel.

#include "breakable_peer_connections.hpp"
#include "partial_records.hpp"
#include "scratch_folder.hpp"
#include "transfer_pair.hpp"

#include "transfer/file_times.hpp"
#include "transfer/send_files_task.hpp"
#include "transfer/send_paths_task.hpp"
#include "transfer/send_text_task.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;

// The same size and seed give the same bytes in every run, as the standard fixes the output of
// mt19937. With one seed a shorter string is a prefix of a longer one, so contents that must
// differ need different seeds.
std::string randomContent(std::size_t size, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for (auto& byte : content)
        byte = static_cast<char>(random() & 0xff);
    return content;
}

class TransferEndToEnd : public ::testing::Test {
protected:
    ScratchFolder scratch;
    fs::path source() const { return scratch / "source"; }
    fs::path target() const { return scratch / "target"; }

    // Returns the full path of the written file, ready to be given to a sending task.
    std::string writeSource(const std::string& relative, const std::string& content)
    {
        return scratch.write("source/" + relative, content).string();
    }
};

// The test pairs received[i] with files[i], so both lists must be in the same order, and received
// must not be longer than files. Only the entries of sent are given to the task; a folder there
// stands for all the files below it.
struct FilesCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files; // relative to the source folder
    std::vector<std::string> sent; // the paths given to the task
    std::vector<std::string> received; // expected under the download folder
};

class TransferOfFiles : public TransferEndToEnd, public ::testing::WithParamInterface<FilesCase> {};

TEST_P(TransferOfFiles, ArriveWithTheSourceBytesAndTimes)
{
    const FilesCase& c = GetParam();
    std::map<std::string, std::string> contents;
    for (const auto& [relative, content] : c.files) {
        writeSource(relative, content);
        contents[relative] = content;
    }
    std::vector<std::string> paths;
    for (const auto& sent : c.sent)
        paths.push_back((source() / sent).string());
    auto sender = std::make_shared<SendPathsTask>(paths);

    TransferPair pair;
    PairOutcome outcome = pair.run(sender, target().string());

    ASSERT_EQ(outcome.sent, TaskResult::success);
    ASSERT_EQ(outcome.received, TaskResult::success);
    for (std::size_t i = 0; i < c.received.size(); ++i) {
        const fs::path arrived = target() / c.received[i];
        // Stops the test here when the file is absent, since reading its modification time below
        // would throw.
        ASSERT_TRUE(fs::is_regular_file(arrived)) << arrived;
        const std::string& expected = contents.at(c.files[i].first);
        EXPECT_EQ(readFile(arrived), expected) << arrived;
        // The partial file must be gone once the item has its final name.
        EXPECT_FALSE(fs::exists(arrived.string() + ".tessaport"));
        // The sender's modification time travels in whole seconds.
        const auto drift = fs::last_write_time(arrived) - fs::last_write_time(source() / c.files[i].first);
        // A source time of 12.7 s that arrives as 12 s is off by 0.7 s, which passes; a file
        // stamped with another second fails once it is a full second away.
        EXPECT_LT(std::chrono::abs(drift), std::chrono::seconds(1)) << arrived;
    }
    // Each file inside a sent folder counts as an item of its own; the folder itself adds none.
    EXPECT_EQ(outcome.receiver->itemSizes().size(), c.received.size());
}

// Builds the names many/f1000 to many/f1100 and sends only their folder. Filling files and
// received in the same loop keeps the two lists paired by index, as the test requires.
FilesCase manyFiles()
{
    FilesCase c{"a_folder_of_101_files", {}, {"many"}, {}};
    for (int i = 0; i < 101; ++i) {
        const std::string name = "many/f" + std::to_string(1000 + i);
        c.files.emplace_back(name, "content " + std::to_string(i));
        c.received.push_back(name);
    }
    return c;
}

// Files within one case have different contents, so bytes that end up under the wrong name are
// noticed. That matters most where three names become equal: the contents show which file got the
// plain name, which got -1 and which -2.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferOfFiles,
    ::testing::Values(FilesCase{"one_file", {{"photo.jpg", randomContent(700000)}}, {"photo.jpg"}, {"photo.jpg"}},
                      FilesCase{"several_files",
                                {{"a.txt", "alpha"}, {"b.bin", randomContent(300000, 3)}, {"c", "gamma"}},
                                {"a.txt", "b.bin", "c"},
                                {"a.txt", "b.bin", "c"}},
                      FilesCase{"a_folder_with_sub_folders",
                                {{"Photos/2020/a.jpg", randomContent(1000, 1)},
                                 {"Photos/2021/b.jpg", randomContent(2000, 2)},
                                 {"Photos/c.txt", "top"}},
                                {"Photos"},
                                {"Photos/2020/a.jpg", "Photos/2021/b.jpg", "Photos/c.txt"}},
                      FilesCase{"an_empty_file", {{"empty", ""}}, {"empty"}, {"empty"}},
                      // Names from an old stick: the bytes that are not UTF-8 arrive as U+FFFD, and names
                      // that become equal that way are told apart as any repeated name.
                      FilesCase{"a_folder_with_names_that_are_not_utf8",
                                {{"stick/bad\xfename.txt", "first"},
                                 {"stick/bad\xffname.txt", randomContent(300000, 4)},
                                 {"stick/bad\uFFFDname.txt", "third"},
                                 {"stick/\xe4rger/x.bin", "deep"}},
                                {"stick"},
                                {"stick/bad\uFFFDname.txt", "stick/bad\uFFFDname-1.txt", "stick/bad\uFFFDname-2.txt",
                                 "stick/\uFFFDrger/x.bin"}},
                      manyFiles()),
    [](const ::testing::TestParamInfo<FilesCase>& info) { return info.param.name; });

// Text travels as an item with the fixed name ".tessaport_text", which is a valid id because it
// does not end in the partial suffix. The umlauts and the sharp s check that the UTF-8 bytes
// arrive unchanged.
TEST_F(TransferEndToEnd, TextArrivesAsItsFile)
{
    const std::string text = "Grüße aus der Ferne";
    auto sender = std::make_shared<SendTextTask>(text);
    TransferPair pair;
    PairOutcome outcome = pair.run(sender, target().string());
    ASSERT_EQ(outcome.sent, TaskResult::success);
    ASSERT_EQ(outcome.received, TaskResult::success);
    EXPECT_EQ(readFile(target() / ".tessaport_text"), text);
}

TEST_F(TransferEndToEnd, ItemsAlreadyHeldAreContinuedNotResent)
{
    const std::string whole = randomContent(600000, 11);
    const std::string partial = randomContent(400000, 12);
    writeSource("done.bin", whole);
    writeSource("half.bin", partial);
    if (!keepsPartialRecords(target())) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    // A complete copy of the first (as a transfer leaves it: with the sender's time) and the
    // first 1000 bytes of the second, recorded as its partial.
    scratch.write("target/done.bin", whole);
    // Writing the copy gave it the current time, so the source's time has to be set after the
    // write.
    fs::last_write_time(target() / "done.bin", fs::last_write_time(source() / "done.bin"));
    const auto half = scratch.write("target/half.bin.tessaport", partial.substr(0, 1000));
    // The record describes the whole item, 400000 bytes and the source's time in seconds, not the
    // 1000 bytes held so far. Those are known from the length of the partial file.
    ASSERT_TRUE(writePartialRecord(half, PartialRecord{400000, modifiedTimeSeconds((source() / "half.bin").string())}));

    auto sender = std::make_shared<SendPathsTask>(
        std::vector<std::string>{(source() / "done.bin").string(), (source() / "half.bin").string()});
    std::map<std::string, std::int64_t> firstSentPosition;
    sender->onProgress = [&](const std::string& id, std::int64_t done, std::int64_t) {
        // try_emplace keeps the first report for each id and ignores later ones, so the map holds
        // the position from which sending began.
        firstSentPosition.try_emplace(id, done);
    };
    TransferPair pair;
    PairOutcome outcome = pair.run(sender, target().string());

    ASSERT_EQ(outcome.received, TaskResult::success);
    // A first position equal to the full size means that no byte of done.bin was sent again. An id
    // without any report would read as 0 here and fail too.
    EXPECT_EQ(firstSentPosition["done.bin"], 600000);
    EXPECT_EQ(firstSentPosition["half.bin"], 1000);
    EXPECT_EQ(readFile(target() / "done.bin"), whole);
    EXPECT_EQ(readFile(target() / "half.bin"), partial);
}

// Breaks the channel in the middle of a 24 MiB item and expects the next attempt to finish it from
// what the receiver already holds. The break has to be installed before run starts the transfer.
TEST_F(TransferEndToEnd, BrokenChannelIsRetriedAndTheItemResumed)
{
    BreakablePeerConnections channels;
    const std::string content = randomContent(24 * 1024 * 1024, 5);
    auto sender = std::make_shared<SendPathsTask>(std::vector<std::string>{writeSource("big.bin", content)});
    TransferPair pair;
    BreakMidItem breakMidItem;
    breakMidItem.install(pair, channels);
    PairOutcome outcome = pair.run(sender, target().string());

    // Without this check a transfer that finished before the break would pass as a successful
    // retry.
    ASSERT_TRUE(breakMidItem.broken);
    ASSERT_EQ(outcome.sent, TaskResult::success);
    ASSERT_EQ(outcome.received, TaskResult::success);
    EXPECT_GT(breakMidItem.resumedFrom, 0) << "the second attempt starts from the temporary file";
    // The first attempt and the one after the break each report a code, hence at least 2.
    EXPECT_GE(outcome.codesReported, 2);
    EXPECT_EQ(readFile(target() / "big.bin"), content);
}

enum class Canceller { sender, receiver };

class TransferCancel : public TransferEndToEnd, public ::testing::WithParamInterface<Canceller> {};

// Runs once for each side. The chosen side cancels at its first progress above 0, while most of
// the 64 MiB is still to come, and each side must then report who ended the transfer.
TEST_P(TransferCancel, EndsCancelledHereAndCancelledByPeerThere)
{
    auto sender = std::make_shared<SendPathsTask>(
        std::vector<std::string>{writeSource("big.bin", randomContent(64 * 1024 * 1024, 9))});
    TransferPair pair;
    bool cancelled = false;
    // Progress is reported again and again, so the flag lets only the first call through. The
    // cancel is posted to the pair and not made here, because this runs inside the task's own
    // progress callback.
    auto cancelOnce = [&](TransferTask& task) {
        if (!cancelled) {
            cancelled = true;
            pair.post([&task] { task.cancel(); });
        }
    };
    sender->onProgress = [&](const std::string&, std::int64_t done, std::int64_t) {
        if (GetParam() == Canceller::sender && done > 0) cancelOnce(*sender);
    };
    // The receiver is not created by this test, so its callback is set through this hook, which is
    // handed the receiving task.
    pair.prepareReceiver = [&](ReceiveTask& receiver) {
        receiver.onProgress = [&](const std::string&, std::int64_t done, std::int64_t) {
            if (GetParam() == Canceller::receiver && done > 0) cancelOnce(receiver);
        };
    };
    PairOutcome outcome = pair.run(sender, target().string());

    const bool senderCancels = GetParam() == Canceller::sender;
    EXPECT_EQ(outcome.sent, senderCancels ? TaskResult::cancelled : TaskResult::cancelledByPeer);
    EXPECT_EQ(outcome.received, senderCancels ? TaskResult::cancelledByPeer : TaskResult::cancelled);
    // Only the final name is checked. A partial file may remain, and the resume tests below depend
    // on one being left when the receiver cancels.
    EXPECT_FALSE(fs::exists(target() / "big.bin"));
}

INSTANTIATE_TEST_SUITE_P(Sides, TransferCancel, ::testing::Values(Canceller::sender, Canceller::receiver),
                         [](const auto& info) { return info.param == Canceller::sender ? "sender" : "receiver"; });

// What happens to the source between a transfer that the receiver stopped partway and the
// next transfer of the same item into the same folder.
enum class Between { nothing, sameSizeNewerTime, longerVersion, recordLost, partialByteFlipped };

// The defaults describe the plain outcome: the item arrives under its own name and is requested
// once. Only the cases that differ set the last two fields.
struct ResumeCase {
    std::string name;
    Between change;
    bool continued; // from the partial's length, else from 0
    std::string receivedAs = "big.bin";
    bool askedAgain = false; // from 0, after the continued bytes proved other than the sender's
    friend void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }
};

class PartialOfAnEarlierTransfer : public TransferEndToEnd, public ::testing::WithParamInterface<ResumeCase> {};

// Runs two transfers into one folder. The receiver cancels the first partway, then the source, the
// partial or its record is changed as the case says, and the second transfer shows from its first
// reported position whether the partial was used.
TEST_P(PartialOfAnEarlierTransfer, IsContinuedOnlyWhenItIsAPrefixOfTheSameVersion)
{
    if (!keepsPartialRecords(target())) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    const ResumeCase& c = GetParam();
    std::string content = randomContent(24 * 1024 * 1024, 21);
    const std::string path = writeSource("big.bin", content);
    {
        // This block ends the first sender and its pair before anything is changed, so the second
        // transfer can learn of the first only from what lies on disk.
        auto sender = std::make_shared<SendPathsTask>(std::vector<std::string>{path});
        TransferPair pair;
        bool cancelled = false;
        pair.prepareReceiver = [&](ReceiveTask& receiver) {
            receiver.onProgress = [&](const std::string&, std::int64_t done, std::int64_t) {
                if (!cancelled && done > 0) {
                    cancelled = true;
                    pair.post([&receiver] { receiver.cancel(); });
                }
            };
        };
        ASSERT_EQ(pair.run(sender, target().string()).received, TaskResult::cancelled);
    }
    const fs::path partial = target() / "big.bin.tessaport";
    ASSERT_TRUE(fs::exists(partial));
    // Where the cancel takes effect varies from run to run, so the length is read from the disk
    // and used below as the expected starting position.
    const auto held = static_cast<std::int64_t>(fs::file_size(partial));
    // With nothing held, a continued item and one started again would both begin at 0 and the
    // cases could not be told apart.
    ASSERT_GT(held, 0);
    ASSERT_LT(held, static_cast<std::int64_t>(content.size()));

    switch (c.change) {
    case Between::nothing:
        break;
    case Between::sameSizeNewerTime: {
        // The size stays the same here, so only the time tells the versions apart. Rewriting sets
        // the current time, which may fall in the same second as the old one; the old time plus an
        // hour is sure to differ in whole seconds.
        const auto before = fs::last_write_time(path);
        content = randomContent(content.size(), 22);
        writeSource("big.bin", content);
        fs::last_write_time(path, before + std::chrono::hours(1));
        break;
    }
    case Between::longerVersion:
        // A different seed makes the new version differ from its start, so the old partial is not
        // a prefix of it.
        content = randomContent(content.size() + 1000, 23);
        writeSource("big.bin", content);
        break;
    case Between::recordLost: // as an older program or another file system leaves it
        // Removes only the record; the partial file and its bytes stay in place.
        ASSERT_TRUE(removePartialRecord(partial));
        break;
    case Between::partialByteFlipped: { // a disk or another program changed it
        // Changes one bit in the middle without touching the length or the record, so the partial
        // still looks fit to continue. The stream closes at the end of this case, which writes the
        // byte out before the second transfer reads the file.
        std::fstream file(partial, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(held / 2);
        const char byte = static_cast<char>(file.get() ^ 0x20);
        // Reading the byte moved the position past it, and a file stream needs a seek between
        // reading and writing in any case.
        file.seekp(held / 2);
        file.put(byte);
        break;
    }
    }

    auto sender = std::make_shared<SendPathsTask>(std::vector<std::string>{path});
    std::optional<std::int64_t> requestedFrom;
    bool askedAgain = false;
    sender->onProgress = [&](const std::string&, std::int64_t done, std::int64_t) {
        // The first report gives the position the receiver asked for. A later report of 0 after a
        // start above 0 means that the item was requested again from the beginning; an item that
        // started at 0 never sets askedAgain.
        if (!requestedFrom) requestedFrom = done;
        if (*requestedFrom > 0 && done == 0) askedAgain = true;
    };
    TransferPair pair;
    PairOutcome outcome = pair.run(sender, target().string());

    ASSERT_EQ(outcome.sent, TaskResult::success);
    ASSERT_EQ(outcome.received, TaskResult::success);
    // If no progress was reported the optional is empty and equals neither value, so the check
    // fails.
    EXPECT_EQ(requestedFrom, c.continued ? held : 0);
    EXPECT_EQ(askedAgain, c.askedAgain);
    EXPECT_EQ(outcome.codesReported, 1) << "all in one attempt";
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 24 MiB.
    EXPECT_TRUE(readFile(target() / c.receivedAs) == content) << "the received file is the current version";
    // A partial without a record is not known as ours: it is left as it was.
    EXPECT_EQ(fs::exists(partial), c.change == Between::recordLost);
}

// Without a record the old partial keeps its name, so the new item arrives as big-1.bin. With the
// flipped byte the transfer starts from the held length, finds the mismatch, asks again from 0 and
// still ends as big.bin within the same attempt.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartialOfAnEarlierTransfer,
    ::testing::Values(ResumeCase{"same_version_is_continued", Between::nothing, true},
                      ResumeCase{"version_of_the_same_size_is_replaced", Between::sameSizeNewerTime, false},
                      ResumeCase{"longer_version_is_replaced", Between::longerVersion, false},
                      ResumeCase{"partial_without_a_record_is_left_alone", Between::recordLost, false, "big-1.bin"},
                      ResumeCase{"flipped_byte_in_the_partial_is_caught_and_the_item_asked_for_again",
                                 Between::partialByteFlipped, true, "big.bin", true}),
    [](const auto& info) { return info.param.name; });

enum class Side { sender, receiver };

// One side throws, from one of two callbacks. kind is the error expected on that side; the other
// side is expected to report TaskError::peer in every case.
struct FaultCase {
    std::string name;
    Side throwing;
    bool inItemList; // else in the progress report
    TaskError kind; // of the side that threw
    friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
};

class FaultInsideAnEngine : public TransferEndToEnd, public ::testing::WithParamInterface<FaultCase> {};

// A front end's callback runs inside the engine's work; what it throws ends the transfer on
// both sides, in one attempt: the side that threw fails and says "error", its peer fails.
TEST_P(FaultInsideAnEngine, FailsBothSidesWithoutARetry)
{
    const FaultCase& c = GetParam();
    auto sender =
        std::make_shared<SendPathsTask>(std::vector<std::string>{writeSource("photo.jpg", randomContent(700000, 31))});
    // Takes any arguments, so the same lambda fits both callbacks although their parameters
    // differ.
    auto fault = [](auto&&...) { throw std::runtime_error("fault inside the engine"); };
    if (c.throwing == Side::sender) {
        if (c.inItemList)
            sender->onItemList = fault;
        else
            sender->onProgress = fault;
    }
    TransferPair pair;
    pair.prepareReceiver = [&](ReceiveTask& receiver) {
        if (c.throwing == Side::receiver) {
            if (c.inItemList)
                receiver.onItemList = fault;
            else
                receiver.onProgress = fault;
        }
    };
    PairOutcome outcome = pair.run(sender, target().string());

    // The lines below read the receiver's error through this pointer, so the test stops if there
    // is none.
    ASSERT_TRUE(outcome.receiver);
    EXPECT_EQ(outcome.sent, TaskResult::failed);
    EXPECT_EQ(outcome.received, TaskResult::failed);
    const bool senderThrew = c.throwing == Side::sender;
    EXPECT_EQ(sender->error(), senderThrew ? c.kind : TaskError::peer);
    EXPECT_EQ(outcome.receiver->error(), senderThrew ? TaskError::peer : c.kind);
    // A second code would mean that the fault was treated like a lost connection and tried again.
    EXPECT_EQ(outcome.codesReported, 1);
    EXPECT_FALSE(fs::exists(target() / "photo.jpg"));
}

// The kind depends on the side and not on the callback: a throwing sender reports dataRead and a
// throwing receiver dataWrite, in the item list as in the progress report.
INSTANTIATE_TEST_SUITE_P(Cases, FaultInsideAnEngine,
                         ::testing::Values(FaultCase{"sender_progress", Side::sender, false, TaskError::dataRead},
                                           FaultCase{"sender_item_list", Side::sender, true, TaskError::dataRead},
                                           FaultCase{"receiver_progress", Side::receiver, false, TaskError::dataWrite},
                                           FaultCase{"receiver_item_list", Side::receiver, true, TaskError::dataWrite}),
                         [](const auto& info) { return info.param.name; });

// The receiver runs alone on its own loop with a code that no sender was given. It must fail with
// wrongKey and report no code of its own.
TEST_F(TransferEndToEnd, CodeNeverIssuedIsAWrongKeyAfterOneAttempt)
{
    auto receiver = std::make_shared<ReceiveTask>("nokey1", target().string());
    int codes = 0;
    receiver->onCode = [&](const std::string&) { ++codes; };
    boost::asio::io_context loop;
    std::optional<TaskResult> result;
    boost::asio::co_spawn(loop, receiver->run(), [&](std::exception_ptr, TaskResult r) { result = r; });
    // Returns as soon as the loop has no work left, so 30 seconds is only the upper limit. If the
    // task is still running then, result stays empty and the next check fails.
    loop.run_for(std::chrono::seconds(30));
    EXPECT_EQ(result, TaskResult::failed);
    EXPECT_EQ(receiver->error(), TaskError::wrongKey);
    EXPECT_EQ(codes, 0);
}

// A download folder that cannot be made fails before the sender sees anything (the
// receiving engine's tests).
struct RefusedCase {
    std::string name;
    std::string itemName; // the name the sender gives its item
};

class TransferRefused : public TransferEndToEnd, public ::testing::WithParamInterface<RefusedCase> {};

// The item's name would leave the download folder, so the receiver finds no path for it and fails
// with dataOpen. The sender must not count the item as delivered: it fails too, with the error
// that stands for its peer.
TEST_P(TransferRefused, ReceiverFailsToOpenAndTheSenderHearsOfIt)
{
    const RefusedCase& c = GetParam();
    TransferItem item{.name = c.itemName, .bytes = Bytes{1, 2, 3}, .size = 3};
    auto sender = std::make_shared<SendFilesTask>(std::vector<TransferItem>{item});
    TransferPair pair;
    PairOutcome outcome = pair.run(sender, target().string());

    EXPECT_EQ(outcome.received, TaskResult::failed);
    EXPECT_EQ(outcome.receiver->error(), TaskError::dataOpen);
    EXPECT_EQ(outcome.sent, TaskResult::failed);
    EXPECT_EQ(sender->error(), TaskError::peer);
    // From the target folder "../escaped" leads to this path beside it, where the file would
    // appear if the name were simply joined to the folder.
    EXPECT_FALSE(fs::exists(scratch / "escaped"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferRefused, ::testing::Values(RefusedCase{"id_leading_outside", "../escaped"}),
                         [](const auto& info) { return info.param.name; });

// The path is checked before the sender asks for a code, so the task ends with dataInvalid and
// onCode is never called. No receiver is needed, which is why the task runs on a loop of its own.
TEST_F(TransferEndToEnd, MissingPathFailsBeforeAnyAttempt)
{
    auto sender = std::make_shared<SendPathsTask>(std::vector<std::string>{(source() / "missing").string()});
    int codes = 0;
    sender->onCode = [&](const std::string&) { ++codes; };
    boost::asio::io_context loop;
    std::optional<TaskResult> result;
    boost::asio::co_spawn(loop, sender->run(), [&](std::exception_ptr, TaskResult r) { result = r; });
    loop.run_for(std::chrono::seconds(10));
    EXPECT_EQ(result, TaskResult::failed);
    EXPECT_EQ(sender->error(), TaskError::dataInvalid);
    EXPECT_EQ(codes, 0);
}

} // namespace
} // namespace tessaport::test
