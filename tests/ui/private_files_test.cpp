/*
 * Tests the folder in which the window keeps its private files: who may reach it, what happens to
 * a link in a file's place, and what closing removes. Each test works below its own ScratchFolder,
 * so folder modes and leftovers can be checked on the real file system. The clipboard test goes
 * through the installed current() instance, which is shared and therefore put back at the end.
 */
#include "transfer/scratch_folder.hpp"
#include "ui/clipboard_suggestion.hpp"
#include "ui/private_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFiles, OnlyTheUserCanReachThemNoLinkIsFollowedAndCloseRemovesThem)
{
    ScratchFolder scratch;
    const fs::path outside = scratch.write("outside.txt", "untouched");
    PrivateFiles files(scratch.root());

    const auto clip = files.write(clipFileName, "hunter2");
    ASSERT_TRUE(clip);
    EXPECT_EQ(files.folder().parent_path().string(), scratch.root().string());
    EXPECT_EQ(clip->parent_path().string(), files.folder().string());
    EXPECT_EQ(modeOf(files.folder()), 0700u);
    EXPECT_EQ(modeOf(*clip), 0600u);
    EXPECT_EQ(files.read(clipFileName), "hunter2");

    // A link in the file's place is replaced, never written through.
    fs::remove(*clip);
    // The link takes the clip's name and points at a file outside the folder. The next write must
    // leave that file "untouched" and end with a regular file under the name.
    fs::create_symlink(outside, *clip);
    ASSERT_TRUE(files.write(clipFileName, "second"));
    EXPECT_EQ(readFile(outside), "untouched");
    EXPECT_FALSE(fs::is_symlink(*clip));
    EXPECT_EQ(files.read(clipFileName), "second");

    files.close();
    EXPECT_FALSE(fs::exists(files.folder()));
    EXPECT_FALSE(files.write("late.jpg", "x").has_value()) << "a job that ends after the close writes nothing";
    EXPECT_FALSE(fs::exists(files.folder()));
    EXPECT_TRUE(fs::exists(outside));
}

TEST(PrivateFiles, AFolderOthersMayEnterIsNotUsed)
{
    ScratchFolder scratch;
    PrivateFiles files(scratch.root());
    // The test makes the folder itself before the first write. Its permissions add up to 0755,
    // where the folder PrivateFiles makes has 0700, so write() must refuse it and close() must
    // leave it standing.
    fs::create_directories(files.folder());
    fs::permissions(files.folder(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);

    EXPECT_FALSE(files.write(clipFileName, "hunter2").has_value());
    EXPECT_TRUE(fs::is_empty(files.folder()));
    files.close();
    EXPECT_TRUE(fs::exists(files.folder())) << "not ours to remove";
}

TEST(PrivateFiles, TheCopiedTextIsKeptThereOnlyWhileTheWindowIsOpen)
{
    ScratchFolder scratch;
    const auto windowFiles = std::make_shared<PrivateFiles>(scratch.root());
    const auto previous = PrivateFiles::current();
    PrivateFiles::install(windowFiles);

    EXPECT_EQ(recordClipboardText("hunter2"), "hunter2");
    // The same text a second time gives nullopt, while the file from the first call stays.
    EXPECT_EQ(recordClipboardText("hunter2"), std::nullopt) << "offered once";
    const fs::path clip = windowFiles->folder() / clipFileName;
    EXPECT_EQ(readFile(clip), "hunter2");
    EXPECT_EQ(modeOf(clip), 0600u);

    // The previous instance is put back before this one closes, so the closed one is no longer
    // current for later tests.
    PrivateFiles::install(previous);
    windowFiles->close();
    EXPECT_FALSE(fs::exists(clip));
    EXPECT_TRUE(fs::is_empty(scratch.root()));
}

} // namespace
} // namespace tessaport::test
