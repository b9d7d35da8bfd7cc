#include "transfer/folder_listing.hpp"

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessaport {
namespace {

namespace fs = std::filesystem;

struct Listed {
    std::string path;
    std::string relativeName;
    std::int64_t size;
    std::string folder; // the start of the path that is the listed folder's
    bool operator==(const Listed&) const = default;
};

void PrintTo(const Listed& listed, std::ostream* out)
{
    *out << "{" << listed.path << ", " << listed.relativeName << ", " << listed.size << ", " << listed.folder << "}";
}

std::vector<Listed> list(const fs::path& folder)
{
    std::vector<Listed> result;
    for (const auto& file : listFolder(folder.string())) {
        result.push_back({file.path, file.relativeName, file.size, file.path.substr(0, file.folderLength)});
    }
    return result;
}

class FolderListing : public testing::Test {
protected:
    test::ScratchFolder scratch;
    fs::path photos = scratch / "Photos";

    std::string at(const std::string& relative) const { return (scratch / relative).string(); }
};

TEST_F(FolderListing, ListsFilesRecursivelyNamedFromTheFolderItself)
{
    scratch.write("Photos/b.txt", "bb");
    scratch.write("Photos/2020/a.jpg", "aaaa");
    scratch.write("Photos/2020/sub/c", "");
    fs::create_directories(photos / "empty");

    const std::vector<Listed> expected{
        {at("Photos/2020/a.jpg"), "Photos/2020/a.jpg", 4, at("Photos/")},
        {at("Photos/2020/sub/c"), "Photos/2020/sub/c", 0, at("Photos/")},
        {at("Photos/b.txt"), "Photos/b.txt", 2, at("Photos/")},
    };
    EXPECT_EQ(list(photos), expected);
}

TEST_F(FolderListing, FolderGivenWithTrailingSeparatorOrAsDotKeepsItsName)
{
    scratch.write("Photos/a.jpg", "a");
    const auto withSeparator = listFolder(photos.string() + "/");
    ASSERT_EQ(withSeparator.size(), 1u);
    EXPECT_EQ(withSeparator[0].relativeName, "Photos/a.jpg");
    EXPECT_EQ(withSeparator[0].path.substr(0, withSeparator[0].folderLength), photos.string() + "/");

    const auto previous = fs::current_path();
    fs::current_path(photos);
    const auto asDot = listFolder(".");
    fs::current_path(previous);
    ASSERT_EQ(asDot.size(), 1u);
    EXPECT_EQ(asDot[0].relativeName, "Photos/a.jpg");
    EXPECT_EQ(asDot[0].size, 1);
    EXPECT_EQ(asDot[0].path, "./a.jpg");
    EXPECT_EQ(asDot[0].folderLength, 2u);
}

TEST_F(FolderListing, SortsByUtf16CodeUnitsNotBytes)
{
    // In UTF-16 order: U+1F600 is a surrogate pair (D83D DE00) and sorts before U+E000, while
    // its UTF-8 bytes (F0 ...) sort after those of U+E000 (EE ...). A byte that is not valid
    // UTF-8 is the lone unit DC00 + byte: a cut sequence sorts after the character it would
    // have begun, even where the two share their first bytes.
    const std::vector<std::string> sorted{
        "a\xFF", // 0061 DCFF
        "z.txt", // 007A
        "\xE2\x82\xAC.txt", // 20AC
        "\xF0\x9F\x98\x80.txt", // D83D DE00
        "\xE2\x82x", // DCE2 DC82 0078
        "\xEE\x80\x80.txt", // E000
        "\xEE\x80\x81.txt", // E001
    };
    for (auto name = sorted.rbegin(); name != sorted.rend(); ++name) {
        scratch.write("Photos/" + *name, "x");
    }

    std::vector<std::string> names;
    for (const auto& file : listFolder(photos.string())) {
        names.push_back(file.relativeName.substr(std::string("Photos/").size()));
    }
    EXPECT_EQ(names, sorted);
}

TEST_F(FolderListing, FollowsLinksToFilesAndFoldersAndSkipsDanglingOnes)
{
    scratch.write("elsewhere/big.bin", "123456");
    scratch.write("elsewhere/album/x.jpg", "xyz");
    fs::create_directories(photos);
    fs::create_symlink(scratch / "elsewhere/big.bin", photos / "link.bin");
    fs::create_directory_symlink(scratch / "elsewhere/album", photos / "album");
    fs::create_symlink(scratch / "missing", photos / "dangling");

    const std::vector<Listed> expected{
        {at("Photos/album/x.jpg"), "Photos/album/x.jpg", 3, at("Photos/")},
        {at("Photos/link.bin"), "Photos/link.bin", 6, at("Photos/")},
    };
    EXPECT_EQ(list(photos), expected);
}

TEST_F(FolderListing, LinkLoopsAreNotFollowedForever)
{
    scratch.write("Photos/a.jpg", "a");
    scratch.write("Photos/sub/b.jpg", "b");
    fs::create_directory_symlink(photos, photos / "sub" / "up");
    fs::create_directory_symlink(photos / "sub", photos / "again");
    fs::create_symlink(photos / "self", photos / "self");

    // "again" leads into sub a second time, which is a folder of its own in the listing;
    // only the links back into an enclosing folder are cut.
    const std::vector<Listed> expected{
        {at("Photos/a.jpg"), "Photos/a.jpg", 1, at("Photos/")},
        {at("Photos/again/b.jpg"), "Photos/again/b.jpg", 1, at("Photos/")},
        {at("Photos/sub/b.jpg"), "Photos/sub/b.jpg", 1, at("Photos/")},
    };
    EXPECT_EQ(list(photos), expected);
}

TEST_F(FolderListing, EmptyFolderGivesNoItems)
{
    fs::create_directories(photos / "nothing" / "here");
    EXPECT_TRUE(listFolder(photos.string()).empty());
}

TEST_F(FolderListing, FolderThatCannotBeListedThrows)
{
    scratch.write("file.txt", "x");
    EXPECT_THROW(listFolder(at("missing")), fs::filesystem_error);
    EXPECT_THROW(listFolder(at("file.txt")), fs::filesystem_error);
}

} // namespace
} // namespace tessaport
