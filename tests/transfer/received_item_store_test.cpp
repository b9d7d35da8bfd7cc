/*
 * Drives a store of received items against real folders: tests lay files, partials, folders or
 * links into a scratch download folder, then check which position the store asks for and what the
 * folder holds afterwards. The calls go in the order start, append, finish: start returns the
 * offset from which bytes are wanted, append feeds the item opened by start, and finish moves a
 * complete item from its ".tessaport" partial to its final name. The tables pair a state of the
 * folder with the expected offset and name. Whether a partial is ours is recorded in an extended
 * attribute, so tests that depend on such a record are skipped where the file system keeps none.
 */
#include "transfer/received_item_store.hpp"

#include "partial_records.hpp"
#include "scratch_folder.hpp"
#include "transfer/file_times.hpp"
#include "transfer/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace tessaport {
namespace {

namespace fs = std::filesystem;

// The letters 'a' to 'w' repeat with period 23, so a byte depends on its position: index 1000
// holds 'l' because 1000 % 23 is 11. Bytes continued at a wrong offset therefore show up in a
// comparison unless the shift is a multiple of 23.
std::string pattern(std::size_t length)
{
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>('a' + i % 23);
    }
    return bytes;
}

// No item name is passed: the store itself must know from the preceding start where the bytes go,
// or that they go nowhere.
void append(ReceivedItemStore& store, const std::string& bytes)
{
    store.append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The download folder is only named here, not created. RefusedItem relies on that when it checks
// that a refused start did not create it either.
class ReceivedItems : public testing::Test {
protected:
    // The order of these three members matters: each later one is built from the one before, and
    // the store is destroyed ahead of the scratch folder it works in.
    test::ScratchFolder scratch;
    fs::path downloads = scratch / "Downloads";
    ReceivedItemStore store{downloads.string()};

    fs::path at(const std::string& relative) const { return downloads / relative; }
};

// Both announced to the store and set on files that shall look like an earlier transfer's result.
// A file a test has just written carries the current time, so it does not match until its time is
// set explicitly.
constexpr std::int64_t senderTime = 1600000000;

struct ResumeCase {
    std::string name;
    std::string id;
    std::string item;
    std::optional<std::string> finalFile; // at the id's name, with the sender's time
    std::optional<std::string> partialFile; // ours: recorded for the announced item
    // Offset expected from both heldPosition and start, and also where the test cuts the item to
    // feed the rest. It must not exceed the item's length; equal to it means that nothing is
    // missing.
    std::int64_t start;
    std::string receivedAs;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in failure
// messages in place of a dump of the struct.
void PrintTo(const ResumeCase& given, std::ostream* out)
{
    *out << given.name;
}

class ResumePosition : public ReceivedItems, public testing::WithParamInterface<ResumeCase> {};

// Given what the folder already holds, the item is requested from `start`; the rest of the
// item then arrives and the complete item ends up at `receivedAs`.
TEST_P(ResumePosition, RequestsWhatIsMissingAndEndsWithTheWholeItem)
{
    const auto& given = GetParam();
    const auto size = static_cast<std::int64_t>(given.item.size());
    // Without a record the partial would count as someone else's, and the item would start at 0
    // under another name, so the expectations of these cases could not hold.
    if (given.partialFile && !test::keepsPartialRecords(downloads)) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    if (given.finalFile) {
        scratch.write("Downloads/" + given.id, *given.finalFile);
        setModifiedTimeSeconds(at(given.id).string(), senderTime);
    }
    if (given.partialFile) {
        const auto partial = scratch.write("Downloads/" + given.id + ".tessaport", *given.partialFile);
        // The record names exactly the announced size and time, so it never rules the partial out
        // here. What is left to decide is the partial's own length and the kind of item: 1000
        // bytes of 5000 continue at 1000, while 6000 bytes cannot be a prefix and give 0.
        ASSERT_TRUE(writePartialRecord(partial, PartialRecord{size, senderTime}));
    }

    // Looked at ahead of the item's turn, the folder gives the same position and stays as it was.
    EXPECT_EQ(store.heldPosition(given.id, size, senderTime), given.start);
    // A partial appearing here would mean the look-ahead had created one; a missing one would mean
    // it had already dropped it, which only start may do.
    EXPECT_EQ(fs::exists(at(given.id + ".tessaport")), given.partialFile.has_value());
    // Stops the test on a mismatch, since the bytes appended next are cut at the expected offset
    // and would land in the wrong place. For a complete item the remainder is empty and finish
    // alone has to settle it.
    ASSERT_EQ(store.start(given.id, size, senderTime), given.start);
    append(store, given.item.substr(static_cast<std::size_t>(given.start)));
    store.finish(given.id, size, senderTime);

    EXPECT_EQ(test::readFile(at(given.receivedAs)), given.item);
    EXPECT_FALSE(fs::exists(at(given.id + ".tessaport")));
    // With an alternative name the partial is looked for at both places, such as "x.bin.tessaport"
    // and "x-1.bin.tessaport". Neither may be left over.
    EXPECT_FALSE(fs::exists(at(given.receivedAs + ".tessaport")));
}

// Other numbers below depend on this length: 5000 as a start means complete, index 4999 is the
// last byte, and several tests announce 5000 literally. Change them together.
const std::string item = pattern(5000);

// The rows for ".tessaport_text" are the exception to resuming. "olleh" has the length and time of
// "hello", which for another item would count as already received, yet the text is requested from
// 0 and replaces the old one under the same name instead of taking an alternative.
INSTANTIATE_TEST_SUITE_P(
    ReceivedItemStore, ResumePosition,
    testing::Values(
        ResumeCase{"Nothing", "x.bin", item, std::nullopt, std::nullopt, 0, "x.bin"},
        ResumeCase{"FinalFileOfTheSameSizeAndTime", "x.bin", item, item, std::nullopt, 5000, "x.bin"},
        ResumeCase{"PartialFile", "x.bin", item, std::nullopt, item.substr(0, 1000), 1000, "x.bin"},
        ResumeCase{"CompletePartialFile", "x.bin", item, std::nullopt, item, 5000, "x.bin"},
        ResumeCase{"FinalOfOtherLengthGetsAnAlternative", "x.bin", item, std::string(7000, 'o'), std::nullopt, 0,
                   "x-1.bin"},
        ResumeCase{"PartialLongerThanItemIsDropped", "x.bin", item, std::nullopt, std::string(6000, 'o'), 0, "x.bin"},
        ResumeCase{"TextStartsOverDespitePartial", ".tessaport_text", "hello", std::nullopt, "hel", 0,
                   ".tessaport_text"},
        ResumeCase{"TextStartsOverDespiteFinal", ".tessaport_text", "hello", "olleh", std::nullopt, 0,
                   ".tessaport_text"},
        ResumeCase{"InSubfolders", "Photos/2020/a.jpg", item, std::nullopt, std::nullopt, 0, "Photos/2020/a.jpg"},
        ResumeCase{"EmptyItem", "empty", "", std::nullopt, std::nullopt, 0, "empty"}),
    [](const auto& testCase) { return testCase.param.name; });

// ---- Checked items: the sender's checksum decides whether the bytes are the item ----

Sha256Digest digestOf(const std::string& bytes)
{
    Sha256 hash;
    hash.update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return hash.finish();
}

// The last two differ in more than the digest. With noDigest a checksum arrives that says nothing
// about the bytes, and the item is moved to its name; with noChecksum none arrives at all, and the
// complete item stays a partial.
enum class Given { rightDigest, wrongDigest, noDigest, noChecksum };

// An accepted verdict alone does not say that the item reached its name: "NotArrived" is accepted,
// yet "x.bin" does not exist and the partial stays. That is why the verdict, the name and the
// partial are expected separately.
struct ChecksumCase {
    std::string name;
    std::optional<std::string> finalFile; // at "x.bin", with the sender's time
    std::optional<std::string> partialFile; // ours: recorded for the item
    Given given;
    std::int64_t start;
    ItemVerdict verdict;
    std::optional<std::string> atName; // what "x.bin" holds afterwards
    bool partialStays;
};

void PrintTo(const ChecksumCase& given, std::ostream* out)
{
    *out << given.name;
}

class CheckedItem : public ReceivedItems, public testing::WithParamInterface<ChecksumCase> {};

TEST_P(CheckedItem, IsMovedToItsNameOnlyWhenItsBytesHashToTheSendersChecksum)
{
    const auto& given = GetParam();
    const auto size = static_cast<std::int64_t>(item.size());
    if (given.partialFile && !test::keepsPartialRecords(downloads)) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    if (given.finalFile) {
        scratch.write("Downloads/x.bin", *given.finalFile);
        setModifiedTimeSeconds(at("x.bin").string(), senderTime);
    }
    if (given.partialFile) {
        ASSERT_TRUE(writePartialRecord(scratch.write("Downloads/x.bin.tessaport", *given.partialFile),
                                       PartialRecord{size, senderTime}));
    }
    // Two levels can be empty: the checksum as a whole, and the digest inside it. For noDigest the
    // outer one is set and neither of the inner assignments runs.
    std::optional<ItemChecksum> checksum;
    if (given.given != Given::noChecksum) {
        checksum = ItemChecksum{"x.bin", std::nullopt};
        if (given.given == Given::rightDigest) checksum->sha256 = digestOf(item);
        if (given.given == Given::wrongDigest) checksum->sha256 = digestOf("another item");
    }

    // The last argument announces that a checksum will follow. It is what makes finish hold back a
    // complete item when none came; the tests that start without it see the item moved with no
    // checksum given.
    ASSERT_EQ(store.start("x.bin", size, senderTime, true), given.start);
    append(store, item.substr(static_cast<std::size_t>(given.start)));
    EXPECT_EQ(store.finish("x.bin", size, senderTime, checksum), given.verdict);

    EXPECT_EQ(fs::exists(at("x.bin")), given.atName.has_value());
    if (given.atName) {
        EXPECT_EQ(test::readFile(at("x.bin")), *given.atName);
    }
    EXPECT_EQ(fs::exists(at("x.bin.tessaport")), given.partialStays);
    // A refused item must not block its own repetition. After bytesDiffer the bad partial is gone
    // and "x.bin" is free again; after existingDiffers the older file keeps that name, so the item
    // goes to "x-1.bin".
    if (given.verdict != ItemVerdict::accepted) {
        // Asked for anew, it arrives whole from 0 at a name that holds nothing else.
        const std::string receivedAs = given.verdict == ItemVerdict::existingDiffers ? "x-1.bin" : "x.bin";
        // After existingDiffers the file at "x.bin" still has the announced size and time, and the
        // same call returned 5000 before. It must give 0 now, or the item would be matched to the
        // wrong file again and never arrive.
        ASSERT_EQ(store.start("x.bin", size, senderTime, true), 0);
        append(store, item);
        EXPECT_EQ(store.finish("x.bin", size, senderTime, ItemChecksum{"x.bin", digestOf(item)}),
                  ItemVerdict::accepted);
        EXPECT_EQ(test::readFile(at(receivedAs)), item);
    }
}

// Changes the lowest bit of one byte and keeps the length, so size and time cannot reveal it and
// only a hash can. In the item, index 1234 turns from 'p' into 'q'. The index must lie within the
// string.
std::string flippedAt(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// In the row with the flipped byte at 1234, the bytes appended from 3000 on are all correct. The
// mismatch is found only if the hash also covers the 3000 bytes that were on disk before this
// start.
INSTANTIATE_TEST_SUITE_P(
    ReceivedItemStore, CheckedItem,
    testing::Values(
        ChecksumCase{"Right", std::nullopt, std::nullopt, Given::rightDigest, 0, ItemVerdict::accepted, item, false},
        ChecksumCase{"Wrong", std::nullopt, std::nullopt, Given::wrongDigest, 0, ItemVerdict::bytesDiffer, std::nullopt,
                     false},
        // A source the sender could not hash.
        ChecksumCase{"WithoutDigest", std::nullopt, std::nullopt, Given::noDigest, 0, ItemVerdict::accepted, item,
                     false},
        // The checksum never came (the channel broke): kept for the next transfer to check.
        ChecksumCase{"NotArrived", std::nullopt, std::nullopt, Given::noChecksum, 0, ItemVerdict::accepted,
                     std::nullopt, true},
        ChecksumCase{"ContinuedPartial", std::nullopt, item.substr(0, 3000), Given::rightDigest, 3000,
                     ItemVerdict::accepted, item, false},
        // Changed on disk between two transfers: its first bytes are hashed too.
        ChecksumCase{"ContinuedPartialWithAFlippedByte", std::nullopt, flippedAt(item.substr(0, 3000), 1234),
                     Given::rightDigest, 3000, ItemVerdict::bytesDiffer, std::nullopt, false},
        ChecksumCase{"FoundOfEqualBytes", item, std::nullopt, Given::rightDigest, 5000, ItemVerdict::accepted, item,
                     false},
        // Equal size and time, other bytes: the file stays and the item gets another name.
        ChecksumCase{"FoundOfOtherBytes", flippedAt(item, 4999), std::nullopt, Given::rightDigest, 5000,
                     ItemVerdict::existingDiffers, flippedAt(item, 4999), false}),
    [](const auto& testCase) { return testCase.param.name; });

TEST_F(ReceivedItems, IncompleteItemStaysAndIsContinuedLater)
{
    if (!test::keepsPartialRecords(downloads)) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    ASSERT_EQ(store.start("x.bin", 5000), 0);
    append(store, item.substr(0, 1200));
    // Finishing with 1200 of 5000 bytes is no error: the item is not moved, and what arrived is
    // left under the partial name.
    store.finish("x.bin", 5000, 1600000000);

    EXPECT_FALSE(fs::exists(at("x.bin")));
    EXPECT_EQ(test::readFile(at("x.bin.tessaport")), item.substr(0, 1200));

    // A second store has no memory of the first, so the 1200 it returns can only come from the
    // partial and its record in the folder.
    ReceivedItemStore later(downloads.string());
    ASSERT_EQ(later.start("x.bin", 5000), 1200);
    append(later, item.substr(1200));
    later.finish("x.bin", 5000, std::nullopt);
    EXPECT_EQ(test::readFile(at("x.bin")), item);
}

// Compares what the partial was recorded for with what is announced now. Two known times must
// agree; the size must agree in any case.
struct RecordCase {
    std::string name;
    std::optional<PartialRecord> recorded; // nullopt: a partial without a record
    std::optional<std::int64_t> announcedTime;
    std::int64_t start;
    std::string receivedAs = "x.bin";
};

void PrintTo(const RecordCase& given, std::ostream* out)
{
    *out << given.name;
}

class RecordedPartial : public ReceivedItems, public testing::WithParamInterface<RecordCase> {};

// A partial of 1000 bytes for an item announced with 5000 bytes is continued only when it
// may be a prefix of that very item; otherwise the item is requested from 0. A partial
// without a record was not made by us: it stays as it is, and the item takes another name.
TEST_P(RecordedPartial, IsContinuedOnlyForTheItemItWasRecordedFor)
{
    if (!test::keepsPartialRecords(downloads)) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    const auto& given = GetParam();
    // The filler deliberately differs from the item's own first 1000 bytes, so the final content
    // shows whether the partial was kept or the item was written anew.
    const std::string planted(1000, 'o');
    const auto partial = scratch.write("Downloads/x.bin.tessaport", planted);
    if (given.recorded) {
        ASSERT_TRUE(writePartialRecord(partial, *given.recorded));
    }

    EXPECT_EQ(store.heldPosition("x.bin", 5000, given.announcedTime), given.start);
    ASSERT_EQ(store.start("x.bin", 5000, given.announcedTime), given.start);
    append(store, item.substr(static_cast<std::size_t>(given.start)));

    // The partial written now records the announced item, whatever it held before.
    const auto written = at(given.receivedAs + ".tessaport");
    // Read between append and finish, because finish leaves a file without a record. After a start
    // from 0 this shows that the old record, for instance one for 4000 bytes, was replaced by the
    // announced one.
    const StoredRecord stored = readPartialRecord(written);
    ASSERT_EQ(stored.kind, StoredRecord::read);
    EXPECT_TRUE(continuesAs(stored.record, PartialRecord{5000, given.announcedTime}));
    EXPECT_FALSE(continuesAs(stored.record, PartialRecord{5001, given.announcedTime}));
    store.finish("x.bin", 5000, given.announcedTime);
    // No checksum is involved here, so a continued partial keeps its foreign bytes: 1000 times 'o'
    // followed by the item's last 4000 bytes. That proves the store appended rather than rewrote.
    const std::string expected = given.start > 0 ? planted + item.substr(1000) : item;
    EXPECT_EQ(test::readFile(at(given.receivedAs)), expected);
    // The received file keeps no record.
    EXPECT_EQ(readPartialRecord(at(given.receivedAs)).kind, StoredRecord::none);
    if (!given.recorded) {
        EXPECT_EQ(test::readFile(partial), planted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReceivedItemStore, RecordedPartial,
    testing::Values(RecordCase{"SameSizeAndTime", PartialRecord{5000, 1600000000}, 1600000000, 1000},
                    RecordCase{"SameSizeOtherTime", PartialRecord{5000, 1600000000}, 1700000000, 0},
                    RecordCase{"OtherSize", PartialRecord{4000, 1600000000}, 1600000000, 0},
                    RecordCase{"OtherSizeNoTimes", PartialRecord{4000, std::nullopt}, std::nullopt, 0},
                    // A time on one side only tells nothing: the size decides.
                    RecordCase{"RecordedWithoutTime", PartialRecord{5000, std::nullopt}, 1600000000, 1000},
                    RecordCase{"AnnouncedWithoutTime", PartialRecord{5000, 1600000000}, std::nullopt, 1000},
                    RecordCase{"Unrecorded", std::nullopt, 1600000000, 0, "x-1.bin"}),
    [](const auto& testCase) { return testCase.param.name; });

#ifdef __linux__
TEST_F(ReceivedItems, PartialWithAnUnreadableRecordStartsOver)
{
    if (!test::keepsPartialRecords(downloads)) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    const auto partial = scratch.write("Downloads/x.bin.tessaport", std::string(1000, 'o'));
    const std::string garbage = "{\"size\": \"5000\"}";
    // The size is stored as a string rather than a number, which makes the record unreadable even
    // though it says 5000. The attribute name has to stay the one the store reads: under another
    // name the partial would count as unrecorded, and the start would be 0 for a different reason.
    ASSERT_EQ(::setxattr(partial.c_str(), "user.tessaport.partial_of", garbage.data(), garbage.size(), 0), 0);

    EXPECT_EQ(store.start("x.bin", 5000, std::nullopt), 0);
}
#endif

TEST_F(ReceivedItems, FinishSetsTheSendersModificationTime)
{
    store.start("Photos/a.jpg", 3);
    append(store, "abc");
    store.finish("Photos/a.jpg", 3, 1600000000);
    EXPECT_EQ(modifiedTimeSeconds(at("Photos/a.jpg").string()), 1600000000);
}

TEST_F(ReceivedItems, BytesWithoutAnOpenTargetAreDropped)
{
    scratch.write("Downloads/x.bin", "abc");
    setModifiedTimeSeconds(at("x.bin").string(), 1600000000);
    // The file already has the announced size and time, so 3 of 3 bytes are held and no partial is
    // opened. The surplus bytes must then neither reach the finished file nor create a new one.
    ASSERT_EQ(store.start("x.bin", 3, 1600000000), 3);
    append(store, "junk");
    store.finish("x.bin", 3, 1600000000);
    EXPECT_EQ(test::readFile(at("x.bin")), "abc");
    EXPECT_FALSE(fs::exists(at("x.bin.tessaport")));
    EXPECT_FALSE(fs::exists(at("x-1.bin")));
}

TEST_F(ReceivedItems, FolderInTheWayGetsTheItemAFreeAlternative)
{
    fs::create_directories(at("x.bin/inside"));
    ASSERT_EQ(store.start("x.bin", 3), 0);
    append(store, "abc");
    store.finish("x.bin", 3, 1600000000);

    EXPECT_TRUE(fs::is_directory(at("x.bin")));
    EXPECT_EQ(test::readFile(at("x-1.bin")), "abc");
    EXPECT_EQ(modifiedTimeSeconds(at("x-1.bin").string()), 1600000000);
}

// Takes write access to a folder away for the scope, as another user when we run as root.
class WithoutWriteAccess {
public:
    explicit WithoutWriteAccess(fs::path folder) : folder_(std::move(folder))
    {
        // The folder's permissions are changed before the user is, since only the owner or root
        // may change them.
        fs::permissions(folder_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        // Root is not bound by permission bits, so removing them has no effect until the effective
        // user is another one.
        if (::geteuid() == 0) {
            constexpr uid_t nobody = 65534;
            droppedRoot_ = ::seteuid(nobody) == 0;
        }
    }
    ~WithoutWriteAccess()
    {
        // Root comes back first: the substitute user could not restore the permissions of a folder
        // it does not own. Without the restored write bit the folder's content could not be
        // removed later by an ordinary user.
        if (droppedRoot_) {
            [[maybe_unused]] const int restored = ::seteuid(0);
        }
        fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
    }
    // False only when the process is root and could not switch users. The folder is then still
    // writable, and the caller has to skip.
    bool effective() const { return droppedRoot_ || ::geteuid() != 0; }

private:
    fs::path folder_;
    bool droppedRoot_ = false;
};

TEST_F(ReceivedItems, FailedMoveWithNothingAtTheFinalNameIsAFailure)
{
    // The partial must be opened while the folder is still writable. Writing to it needs no
    // further access to the folder, but moving it to its final name does, so the failure falls in
    // finish.
    ASSERT_EQ(store.start("x.bin", 3), 0);
    append(store, "abc");
    {
        WithoutWriteAccess readOnly(downloads);
        if (!readOnly.effective()) {
            GTEST_SKIP() << "cannot take write access away here";
        }
        EXPECT_THROW(store.finish("x.bin", 3, std::nullopt), std::runtime_error);
    }
    EXPECT_FALSE(fs::exists(at("x.bin")));
    EXPECT_EQ(test::readFile(at("x.bin.tessaport")), "abc");
}

class RefusedItem : public ReceivedItems, public testing::WithParamInterface<std::string> {};

TEST_P(RefusedItem, CannotBeStartedAndWritesNothing)
{
    EXPECT_THROW(store.start(GetParam(), 3), std::runtime_error);
    // A start that threw must leave no target open, so these bytes have nowhere to go.
    append(store, "abc");
    // This is where "../escape.txt" and "a/../../escape.txt" would put their partial, one level
    // above the download folder. The next check is stricter still: the name is refused before even
    // the download folder is created.
    EXPECT_FALSE(fs::exists(scratch / "escape.txt.tessaport"));
    EXPECT_FALSE(fs::exists(downloads));
}

// Besides paths that leave the folder, names ending in ".tessaport" are refused, as they would
// collide with the partial of another item, and so is "dir/", which names no file.
INSTANTIATE_TEST_SUITE_P(ReceivedItemStore, RefusedItem,
                         testing::Values("../escape.txt", "a/../../escape.txt", "/tmp/escape.txt", "C:escape.txt", "",
                                         "escape.txt.tessaport", "dir/escape.txt.tessaport", "dir/"));

TEST_F(ReceivedItems, NoDownloadFolderCannotStart)
{
    ReceivedItemStore nowhere("");
    EXPECT_THROW(nowhere.start("x.bin", 3), std::runtime_error);
}

// Items of one folder share its descriptor; what happened to the folder between two of
// them still counts for the second.
struct FolderBetweenItemsCase {
    std::string name;
    std::function<void(const fs::path& scratch, const fs::path& downloads)> change;
    bool secondStored; // else refused, and nothing written outside the download folder
};

void PrintTo(const FolderBetweenItemsCase& c, std::ostream* out)
{
    *out << c.name;
}

class FolderBetweenItems : public ReceivedItems, public testing::WithParamInterface<FolderBetweenItemsCase> {};

TEST_P(FolderBetweenItems, CountsForTheNextItem)
{
    ASSERT_EQ(store.start("Photos/a.jpg", 3), 0);
    append(store, "abc");
    store.finish("Photos/a.jpg", 3, senderTime);
    // The change comes after a complete first item, when the store has already used "Photos". A
    // folder that was removed must be created again for the second item; a link in its place must
    // be noticed and not followed.
    GetParam().change(scratch.root(), downloads);

    if (!GetParam().secondStored) {
        EXPECT_THROW(store.start("Photos/b.jpg", 3), std::runtime_error);
        append(store, "def");
        // Through the link, "Photos/b.jpg" would have its partial exactly here.
        EXPECT_FALSE(fs::exists(scratch / "outside" / "b.jpg.tessaport"));
        return;
    }
    ASSERT_EQ(store.start("Photos/b.jpg", 3), 0);
    append(store, "def");
    store.finish("Photos/b.jpg", 3, senderTime);
    EXPECT_EQ(test::readFile(at("Photos/b.jpg")), "def");
}

INSTANTIATE_TEST_SUITE_P(
    ReceivedItemStore, FolderBetweenItems,
    testing::Values(
        FolderBetweenItemsCase{
            "removed", [](const fs::path&, const fs::path& downloads) { fs::remove_all(downloads / "Photos"); }, true},
        FolderBetweenItemsCase{"download_folder_removed",
                               [](const fs::path&, const fs::path& downloads) { fs::remove_all(downloads); }, true},
        FolderBetweenItemsCase{"replaced_by_a_link",
                               [](const fs::path& scratch, const fs::path& downloads) {
                                   fs::create_directories(scratch / "outside");
                                   // The real folder has to go first, because a link cannot be
                                   // created at a name that is taken.
                                   fs::remove_all(downloads / "Photos");
                                   fs::create_directory_symlink(scratch / "outside", downloads / "Photos");
                               },
                               false}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReceivedItems, UnwritablePlaceCannotStart)
{
    // A plain file stands where the item's path needs a folder. Unlike an obstacle at the item's
    // own name, this gets no alternative: start throws.
    scratch.write("Downloads/Photos", "a file where a folder belongs");
    EXPECT_THROW(store.start("Photos/a.jpg", 3), std::runtime_error);
}

} // namespace
} // namespace tessaport
