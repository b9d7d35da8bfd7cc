// The sending side's file reader: parts follow on from the start position
// while the next one is read ahead, and a failing source keeps its OS error.

#include "byte_pattern.hpp"
#include "run_on_loop.hpp"
#include "scratch_folder.hpp"

#include "transfer/file_item_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace tessaport::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Copies the payload alone, without the room in front of it in the message. The length is passed
// along, so zero bytes inside the payload do not cut the string short, and the copy outlives the
// part.
std::string payloadOf(const DataPart& part)
{
    return std::string(reinterpret_cast<const char*>(part.payload()), part.payloadSize());
}

class FileItemReaderTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    asio::io_context loop;
    TransferItem item;
    // The lookup hands out a pointer to the fixture's own item, so a test fills in `item` before
    // it calls readFrom. Declared last, the reader is destroyed first, while the item and the loop
    // it works with still exist.
    FileItemReader reader{[this](const std::string& id) { return id == "item" ? &item : nullptr; }};

    // Reads the item from `start` in parts of `length` until a read gives
    // nothing or the announced size is reached; gives what was read. The open
    // is told the first read's length, or `firstLength` when given.
    std::string readFrom(std::int64_t start, std::int64_t length, const std::function<void()>& afterFirstPart = {},
                         std::optional<std::int64_t> firstLength = std::nullopt)
    {
        return runOnLoop(loop, [&]() -> asio::awaitable<std::string> {
            // By default the open is told exactly what the loop asks for first. With size 10000,
            // start 2500 and length 1000 that is 1000; with start equal to the size it is 0, and
            // the loop below does not run.
            co_await reader.open("item", start, firstLength.value_or(std::min(length, item.size - start)));
            std::string read;
            std::int64_t position = start;
            while (position < item.size) {
                // The last request is cut to what is left: for 10007 bytes in parts of 1000, the
                // read at 10000 asks for 7.
                DataPart part = co_await reader.read(position, std::min(length, item.size - position));
                // An empty part would leave the position where it is, so without this stop a
                // source that ends early would be read forever.
                if (part.payloadSize() == 0) break;
                EXPECT_EQ(part.message.size(), partHeaderSize + part.payloadSize()) << "room for the position";
                read += payloadOf(part);
                // Moves on by what arrived, not by what was asked for, so a shorter part is
                // followed by a read at the right place.
                position += static_cast<std::int64_t>(part.payloadSize());
                // True after the first part only: starting at 2500, a part of 1000 leaves 3500 -
                // 2500 = 1000, while after a second one the distance is 2000. Parts are not empty
                // here, so the distance keeps growing.
                if (afterFirstPart && position - start == static_cast<std::int64_t>(part.payloadSize())) {
                    afterFirstPart();
                }
            }
            // Reached when the reads end without an exception; a failing open or read leaves the
            // coroutine before this. The reader can then be opened again, which the parts test
            // does.
            reader.close();
            co_return read;
        }());
    }
};

struct PartsCase {
    std::string name;
    std::size_t size;
    // May equal the size, which leaves nothing to read, but not exceed it: `substr` in the test
    // would throw.
    std::int64_t start;
    std::int64_t length;
    std::optional<std::int64_t> firstLength; // what the open is told, when not the first read's length
};

class FileItemReaderParts : public FileItemReaderTest, public ::testing::WithParamInterface<PartsCase> {};

TEST_P(FileItemReaderParts, FollowOnFromTheStartToTheAnnouncedSize)
{
    const PartsCase& c = GetParam();
    const std::string content = bytePattern(c.size);
    item = TransferItem{
        .path = scratch.write("item", content).string(), .name = "item", .size = static_cast<std::int64_t>(c.size)};
    EXPECT_EQ(readFrom(c.start, c.length, {}, c.firstLength), content.substr(static_cast<std::size_t>(c.start)));
    // Once more, as a second request for the same item reads it again.
    EXPECT_EQ(readFrom(c.start, c.length, {}, c.firstLength), content.substr(static_cast<std::size_t>(c.start)));
}

// The resumed case reads seven parts of 1000 and one of 500. The last two cases start at 700 and
// still read 1000 at a time, while the open was told 300 or 2500: what the open is told must not
// change which bytes come back.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileItemReaderParts,
    ::testing::Values(PartsCase{"whole_parts", 4 * 1000, 0, 1000},
                      PartsCase{"a_short_last_part", 10 * 1000 + 7, 0, 1000},
                      PartsCase{"from_a_resume_position", 10 * 1000, 2500, 1000}, PartsCase{"one_part", 999, 0, 1000},
                      PartsCase{"empty_rest", 1000, 1000, 1000},
                      PartsCase{"first_read_longer_than_the_open_was_told", 5000, 700, 1000, 300},
                      PartsCase{"first_read_shorter_than_the_open_was_told", 5000, 700, 1000, 2500}),
    [](const auto& info) { return info.param.name; });

// The file holds 3000 bytes but 2000 are announced, so two reads of 1000 finish it and the last
// 1000 bytes must not show up.
TEST_F(FileItemReaderTest, FileGrownAfterTheListIsReadOnlyToTheAnnouncedSize)
{
    const std::string content = bytePattern(3000);
    item = TransferItem{.path = scratch.write("item", content).string(), .name = "item", .size = 2000};
    EXPECT_EQ(readFrom(0, 1000), content.substr(0, 2000));
}

// The item has bytes and no path. From position 1 the reads give "bcd" and then "e", and readFrom
// checks each part for the room in front of the payload.
TEST_F(FileItemReaderTest, ItemsHeldInMemoryAreCopiedBehindRoomForThePosition)
{
    item = TransferItem{.name = "item", .bytes = Bytes{'a', 'b', 'c', 'd', 'e'}, .size = 5};
    EXPECT_EQ(readFrom(1, 3), "bcde");
}

// ---- An open prepared ahead ----

struct PreparedCase {
    std::string name;
    std::string prepared; // the id prepared
    std::int64_t preparedFirstLength;
    std::string opened; // the id then opened, told a first length of 1000
    // Without a value the open and all reads must succeed.
    std::optional<std::errc> osError;
};

void PrintTo(const PreparedCase& c, std::ostream* out)
{
    *out << c.name;
}

class FileItemReaderPrepared : public ::testing::TestWithParam<PreparedCase> {};

// The next open takes what was prepared only when asked for alike; otherwise it opens
// afresh. Either way the bytes and the checksum are the item's own, and a prepared
// file that cannot be opened fails its open with the OS error.
TEST_P(FileItemReaderPrepared, OpensTheItemAskedForWithItsChecksum)
{
    const PreparedCase& c = GetParam();
    ScratchFolder scratch;
    const std::string small = bytePattern(700);
    const std::string large = bytePattern(2500);
    std::map<std::string, TransferItem> items{
        {"small", TransferItem{.path = scratch.write("small", small).string(), .name = "small", .size = 700}},
        {"large", TransferItem{.path = scratch.write("large", large).string(), .name = "large", .size = 2500}},
        {"gone", TransferItem{.path = (scratch / "gone").string(), .name = "gone", .size = 10}},
    };
    // The pointers stay good because a `std::map` does not move its elements and nothing is added
    // after this. "gone" is a known id, so its failure comes from the missing file and not from
    // the lookup.
    FileItemReader reader([&items](const std::string& id) {
        auto found = items.find(id);
        return found == items.end() ? nullptr : &found->second;
    });
    asio::io_context loop;
    const TransferItem& opened = items.at(c.opened);
    try {
        const auto [read, digest] =
            runOnLoop(loop, [&]() -> asio::awaitable<std::pair<std::string, std::optional<Sha256Digest>>> {
                // Not awaited: the open follows at once, whether or not the prepared work has
                // finished. Position 0 is the same for both, so a case differs by id or first
                // length only.
                reader.prepare(loop.get_executor(), c.prepared, 0, c.preparedFirstLength);
                co_await reader.open(c.opened, 0, 1000);
                std::string bytes;
                // Relies on both readable files holding exactly their announced size, so each read
                // brings the total forward: 700 at once for "small", and 1000, 1000 and 500 for
                // "large".
                while (static_cast<std::int64_t>(bytes.size()) < opened.size) {
                    const auto position = static_cast<std::int64_t>(bytes.size());
                    bytes +=
                        payloadOf(co_await reader.read(position, std::min<std::int64_t>(1000, opened.size - position)));
                }
                // Asked for after the last read and before the close, for the full announced size,
                // so a digest of the wrong item or of only some parts would differ from the one
                // computed from the content.
                auto checksum = co_await reader.checksum(opened.size);
                reader.close();
                co_return std::pair(bytes, checksum);
            }());
        ASSERT_FALSE(c.osError) << "opened";
        // Only "small" and "large" get here, as the case that opens "gone" expects an error.
        const std::string& content = c.opened == "small" ? small : large;
        EXPECT_EQ(read, content);
        EXPECT_EQ(digest, checksumOfBytes(Bytes(content.begin(), content.end()), opened.size));
    } catch (const std::system_error& failure) {
        ASSERT_TRUE(c.osError) << failure.what();
        // `std::errc` is compared as a portable condition, so a code of the system category
        // matches it too.
        EXPECT_EQ(failure.code(), *c.osError) << failure.what();
    }
}

// The first case prepares 1000 bytes of a file of 700, so one read covers it. In the last one the
// preparation hits a missing file, but another item is opened and that error must not surface.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileItemReaderPrepared,
    ::testing::Values(PreparedCase{"small_read_whole_with_its_open", "small", 1000, "small", std::nullopt},
                      PreparedCase{"large_read_on_after_its_open", "large", 1000, "large", std::nullopt},
                      PreparedCase{"another_item_opened", "large", 1000, "small", std::nullopt},
                      PreparedCase{"another_first_length", "large", 300, "large", std::nullopt},
                      PreparedCase{"prepared_file_that_is_gone", "gone", 1000, "gone",
                                   std::errc::no_such_file_or_directory},
                      PreparedCase{"prepared_file_that_is_gone_not_opened", "gone", 1000, "small", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// ---- Sources that fail ----

struct FailingSourceCase {
    std::string name;
    // A function, because the source is created inside the scratch folder, which exists only once
    // the fixture does.
    std::function<TransferItem(const ScratchFolder&)> item;
    std::optional<std::errc> osError; // nullopt: the reads end early without one
    std::function<void(const ScratchFolder&)> afterFirstPart;
};

class FileItemReaderFailing : public FileItemReaderTest, public ::testing::WithParamInterface<FailingSourceCase> {};

TEST_P(FileItemReaderFailing, KeepsTheOsErrorOrEndsBeforeTheAnnouncedSize)
{
    const FailingSourceCase& c = GetParam();
    item = c.item(scratch);
    bool firstPartRead = false;
    try {
        const std::string read = readFrom(0, 1000, [&] {
            firstPartRead = true;
            // Cases that fail before any part leave this function empty, and calling an empty
            // `std::function` would throw.
            if (c.afterFirstPart) c.afterFirstPart(scratch);
        });
        ASSERT_FALSE(c.osError) << "no failure, " << read.size() << " bytes read";
        EXPECT_LT(static_cast<std::int64_t>(read.size()), item.size);
        // Works for whatever length arrived, because a shorter byte pattern is the start of a
        // longer one.
        EXPECT_EQ(read, bytePattern(read.size())) << "what was read is the start of the item";
    } catch (const std::system_error& failure) {
        ASSERT_TRUE(c.osError) << failure.what();
        EXPECT_EQ(failure.code(), *c.osError) << failure.what();
        // The message must name the file as well, so that a failure can be traced to its item.
        EXPECT_NE(std::string(failure.what()).find(item.path), std::string::npos) << failure.what();
        EXPECT_FALSE(firstPartRead) << "the first part already fails";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileItemReaderFailing,
    ::testing::Values(
        FailingSourceCase{"missing",
                          [](const ScratchFolder& scratch) {
                              return TransferItem{.path = (scratch / "gone").string(), .name = "item", .size = 3000};
                          },
                          std::errc::no_such_file_or_directory},
        // Opened as a file, a folder cannot be read: the error of a source that cannot be read.
        FailingSourceCase{"unreadable",
                          [](const ScratchFolder& scratch) {
                              fs::create_directories(scratch / "folder");
                              return TransferItem{.path = (scratch / "folder").string(), .name = "item", .size = 3000};
                          },
                          std::errc::is_a_directory},
        FailingSourceCase{"shrunk_during_the_send",
                          [](const ScratchFolder& scratch) {
                              // All 10000 bytes are there when the item is opened, and the file is
                              // cut to 1500 after the first part. The next part may have been read
                              // ahead by then, so the test expects fewer than 10000 bytes rather
                              // than an exact count.
                              return TransferItem{.path = scratch.write("item", bytePattern(10000)).string(),
                                                  .name = "item",
                                                  .size = 10000};
                          },
                          std::nullopt, [](const ScratchFolder& scratch) { fs::resize_file(scratch / "item", 1500); }}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tessaport::test
