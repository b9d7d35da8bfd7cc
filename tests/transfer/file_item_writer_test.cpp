// The receiving side's file writer: a burst of parts lands in order with a
// bounded queue, and a target that cannot take them keeps the OS error.

#include "byte_pattern.hpp"
#include "mounted_folder.hpp"
#include "partial_records.hpp"
#include "run_on_loop.hpp"
#include "scratch_folder.hpp"

#include "transfer/file_item_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace tessaport::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The caller keeps `from + size` within the string; nothing here checks it.
DataPart partOf(const std::string& bytes, std::size_t from, std::size_t size)
{
    return DataPart::copyOf(reinterpret_cast<const std::uint8_t*>(bytes.data()) + from, size);
}

class FileItemWriterTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    asio::io_context loop;
    // Looked up through `this` each time the writer asks, so it has to be set before an item is
    // opened and holds for every id.
    std::int64_t announcedSize = 0;

    FileItemWriter writerInto(const fs::path& folder)
    {
        return FileItemWriter(folder.string(), [this](const std::string&) {
            return FileItemWriter::Announced{.size = announcedSize, .modifiedTime = std::nullopt};
        });
    }
};

TEST_F(FileItemWriterTest, ABurstOfPartsLandsInOrderThroughTheBoundedQueue)
{
    // More than the queue holds, in parts of differing sizes.
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    // Goes on until the sizes add up to more than twice the queue's limit, so the writes cannot
    // all be waiting in the queue at once.
    for (std::size_t i = 0; total <= 2 * FileItemWriter::queuedBytesLimit; ++i) {
        // Gives sizes from 100000 to 249999: 100000, 107919, 115838 and so on, wrapping to 100461
        // at i = 19. Parts swapped or lost would therefore shift the content.
        sizes.push_back(100000 + (i * 7919) % 150000);
        total += sizes.back();
    }
    const std::string content = bytePattern(total);
    // The announced size equals what is written, which is what lets the close turn the partial
    // file into the finished one.
    announcedSize = static_cast<std::int64_t>(total);
    auto writer = writerInto(scratch / "in");

    runOnLoop(loop, [&]() -> asio::awaitable<void> {
        EXPECT_EQ(co_await writer.open("burst.bin"), 0);
        std::size_t from = 0;
        for (std::size_t size : sizes) {
            co_await writer.write(partOf(content, from, size));
            from += size;
        }
        co_await writer.close("burst.bin", {}, {});
    }());

    EXPECT_EQ(readFile(scratch / "in" / "burst.bin"), content);
    EXPECT_FALSE(fs::exists(scratch / "in" / "burst.bin.tessaport"));
}

// Follows one item through two writers. The first stops at 2500 of 5000 bytes, so its close keeps
// the ".tessaport" file and creates no "item". The second knows nothing of the first and can learn
// the position only from the disk.
TEST_F(FileItemWriterTest, WhatIsFlushedIsOnDiskAndAnUnfinishedItemStaysPartial)
{
    const std::string content = bytePattern(5000);
    announcedSize = 5000;
    auto writer = writerInto(scratch / "in");
    runOnLoop(loop, [&]() -> asio::awaitable<void> {
        co_await writer.open("item");
        co_await writer.write(partOf(content, 0, 1000));
        co_await writer.write(partOf(content, 1000, 1000));
        co_await writer.flush();
        // Checked while the item is still open: after the flush both parts of 1000 must be in the
        // file, not waiting in the queue.
        EXPECT_EQ(fs::file_size(scratch / "in" / "item.tessaport"), 2000u);
        co_await writer.write(partOf(content, 2000, 500));
        co_await writer.close("item", {}, {});
    }());
    EXPECT_EQ(readFile(scratch / "in" / "item.tessaport"), content.substr(0, 2500));
    EXPECT_FALSE(fs::exists(scratch / "in" / "item"));

    // The next transfer of the item continues from what is there.
    auto later = writerInto(scratch / "in");
    runOnLoop(loop, [&]() -> asio::awaitable<void> {
        // The open returns the position to continue from, and the remaining 2500 bytes then
        // complete the item.
        EXPECT_EQ(co_await later.open("item"), 2500);
        co_await later.write(partOf(content, 2500, 2500));
        co_await later.close("item", {}, {});
    }());
    EXPECT_EQ(readFile(scratch / "in" / "item"), content);
}

// The next item opened behind a close: its position is the one its own open
// would give, and an open of another item does not take it.
TEST_F(FileItemWriterTest, TheNextItemOpenedBehindACloseIsTheOneOpenedAfterwards)
{
    const std::string content = bytePattern(3000);
    announcedSize = 3000;
    fs::create_directories(scratch / "in");
    // The partials below are made by hand and need their record beside the bytes, so the test is
    // skipped where none can be kept.
    if (!keepsPartialRecords(scratch / "in")) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    // Left by an earlier transfer, recorded as partials of these items.
    for (const auto& [name, length] : {std::pair{"second", 1200}, std::pair{"third", 700}}) {
        const auto partial = scratch.write(std::string("in/") + name + ".tessaport", content.substr(0, length));
        // Matches what the lookup announces for these items, size 3000 and no modified time, so
        // that they count as partials of the same items.
        ASSERT_TRUE(writePartialRecord(partial, PartialRecord{3000, std::nullopt}));
    }
    auto writer = writerInto(scratch / "in");
    runOnLoop(loop, [&]() -> asio::awaitable<void> {
        EXPECT_EQ(co_await writer.open("first"), 0);
        co_await writer.write(partOf(content, 0, 3000));
        // The second argument names the item to open behind this close. The open that follows must
        // still report 1200, the length of the partial on disk, and 1200 + 1800 completes it.
        co_await writer.close("first", std::string("second"), {});
        EXPECT_EQ(co_await writer.open("second"), 1200);
        co_await writer.write(partOf(content, 1200, 1800));
        co_await writer.close("second", std::string("third"), {});
        // Not the item opened behind the close: opened on its own.
        EXPECT_EQ(co_await writer.open("fourth"), 0);
        co_await writer.write(partOf(content, 0, 3000));
        co_await writer.close("fourth", {}, {});
    }());
    // "third" is left out because it was opened behind a close but got no bytes.
    for (const char* name : {"first", "second", "fourth"}) {
        EXPECT_EQ(readFile(scratch / "in" / name), content) << name;
    }
    EXPECT_FALSE(fs::exists(scratch / "in" / "fourth.tessaport"));
}

// ---- Targets that fail ----

struct FailingTargetCase {
    std::string name;
    bool readOnly;
    std::errc osError;
    // Tells whether the open itself throws or a later step does.
    bool failsOnOpen;
};

class FileItemWriterFailing : public FileItemWriterTest, public ::testing::WithParamInterface<FailingTargetCase> {};

TEST_P(FileItemWriterFailing, KeepsTheOsErrorAndOnlyWholeWrittenBytes)
{
    const FailingTargetCase& c = GetParam();
    // The target is limited to 64k while the item has 400000 bytes, so a writable target must run
    // full partway.
    MountedFolder target(scratch / "target", "64k", c.readOnly);
    if (!target.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string content = bytePattern(400000);
    announcedSize = static_cast<std::int64_t>(content.size());
    auto writer = writerInto(target.path());

    bool opened = false;
    // One try covers open, writes and close, because queued bytes can fail later than the write
    // that brought them. `opened` records how far it got.
    try {
        runOnLoop(loop, [&]() -> asio::awaitable<void> {
            co_await writer.open("item");
            opened = true;
            // 400000 divides evenly into 40 parts of 10000, so no slice reaches past the content.
            for (std::size_t from = 0; from < content.size(); from += 10000) {
                co_await writer.write(partOf(content, from, 10000));
            }
            co_await writer.close("item", {}, {});
        }());
        ADD_FAILURE() << "no failure";
    } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code(), c.osError) << failure.what();
    }
    EXPECT_EQ(opened, !c.failsOnOpen);
    EXPECT_FALSE(fs::exists(target.path() / "item"));
    if (!c.failsOnOpen) {
        // Kept for a later transfer: a start of the item, nothing after a failed write.
        const std::string held = readFile(target.path() / "item.tessaport");
        EXPECT_GT(held.size(), 0u);
        EXPECT_LT(held.size(), content.size());
        // The exact length depends on where the space ran out, so the held bytes are only required
        // to be a true start of the item. A gap, or a part written after the failed one, would
        // break this.
        EXPECT_EQ(held, content.substr(0, held.size()));
    }
}

// A read-only target already refuses the open, so there is no partial file to look at; the full
// one opens and fails later.
INSTANTIATE_TEST_SUITE_P(Cases, FileItemWriterFailing,
                         ::testing::Values(FailingTargetCase{"full_disk", false, std::errc::no_space_on_device, false},
                                           FailingTargetCase{"read_only", true, std::errc::read_only_file_system,
                                                             true}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tessaport::test
