/*
 * Checks how item ids become paths under the download folder, how a free name is found beside
 * taken ones, and how the download and temporary folders are looked up. The path cases only
 * compare strings, the name cases create files in a scratch folder, and the lookup cases point
 * environment variables into one. The environment belongs to the whole process, so the two lookup
 * fixtures save it before a test and put it back afterwards.
 */
#include "transfer/storage_locations.hpp"

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaport {
namespace {

namespace fs = std::filesystem;

const std::string downloads = "/home/u/Downloads";

struct AcceptedCase {
    std::string id;
    std::string received;
};

void PrintTo(const AcceptedCase& given, std::ostream* out)
{
    *out << given.id;
}

class AcceptedId : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedId, LandsUnderTheDownloadFolder)
{
    EXPECT_EQ(receivedPath(downloads, GetParam().id), GetParam().received);
    EXPECT_EQ(partialPath(downloads, GetParam().id), GetParam().received + ".tessaport");
    // A slash at the end of the folder is not doubled: "/home/u/Downloads/" and "a.txt" still give
    // "/home/u/Downloads/a.txt".
    EXPECT_EQ(receivedPath(downloads + "/", GetParam().id), GetParam().received);
}

// These sit just beside the refused ids: "a..b/..c" has no component that is exactly "..", "./x"
// is kept as written, and the partial suffix counts only at the very end of the id, so
// "x.tessaport/a" passes.
INSTANTIATE_TEST_SUITE_P(StorageLocations, AcceptedId,
                         testing::Values(AcceptedCase{"a.txt", downloads + "/a.txt"},
                                         AcceptedCase{"Photos/2020/a.jpg", downloads + "/Photos/2020/a.jpg"},
                                         AcceptedCase{".tessaport_text", downloads + "/.tessaport_text"},
                                         AcceptedCase{"a..b/..c", downloads + "/a..b/..c"},
                                         AcceptedCase{"./x", downloads + "/./x"},
                                         AcceptedCase{"x.tessaport/a", downloads + "/x.tessaport/a"},
                                         AcceptedCase{"x.tessaport_", downloads + "/x.tessaport_"}));

class RefusedId : public testing::TestWithParam<std::string> {};

TEST_P(RefusedId, HasNoPath)
{
    EXPECT_EQ(receivedPath(downloads, GetParam()), std::nullopt);
    EXPECT_EQ(partialPath(downloads, GetParam()), std::nullopt);
}

// Backslashes and drive prefixes are refused on every platform, not only on Windows. The explicit
// length 4 keeps the null byte in the string; without it the id would end at "a", an ordinary
// name.
INSTANTIATE_TEST_SUITE_P(StorageLocations, RefusedId,
                         testing::Values("", "/etc/passwd", "\\x", "C:/x", "c:x", "..", "../x", "a/..", "a/../../x",
                                         "a\\..\\x", std::string("a\0/b", 4),
                                         // It could pose as, or continue, another item's partial file.
                                         ".tessaport", "a.txt.tessaport", "Photos/a.jpg.tessaport"));

// Joined with a slash, an empty folder would turn "a.txt" into "/a.txt" at the root. An empty
// string is what findDownloadDir returns when it finds no folder.
TEST(StorageLocations, NoDownloadFolderGivesNoPath)
{
    EXPECT_EQ(receivedPath("", "a.txt"), std::nullopt);
    EXPECT_EQ(partialPath("", "a.txt"), std::nullopt);
}

TEST(StorageLocations, DisplayPathJoinsFolderAndId)
{
#ifdef _WIN32
    EXPECT_EQ(displayPath("C:\\Downloads", "Photos/a.jpg"), "C:\\Downloads\\Photos\\a.jpg");
#else
    EXPECT_EQ(displayPath(downloads, "Photos/a.jpg"), downloads + "/Photos/a.jpg");
#endif
}

struct AlternativeCase {
    std::string finalName;
    std::vector<std::string> present;
    std::string alternative;
};

void PrintTo(const AlternativeCase& given, std::ostream* out)
{
    *out << given.finalName << " with " << given.present.size() << " present";
}

class FreeAlternative : public testing::TestWithParam<AlternativeCase> {};

TEST_P(FreeAlternative, IsTheFirstNumberedNameNotPresent)
{
    test::ScratchFolder scratch;
    for (const auto& name : GetParam().present) {
        scratch.write(name, "x");
    }
    EXPECT_EQ(freeAlternative((scratch / GetParam().finalName).string()), (scratch / GetParam().alternative).string());
}

// Gives count + 1 names, the plain one first: ("x", ".bin", 2) yields x.bin, x-1.bin and x-2.bin.
std::vector<std::string> numbered(const std::string& base, const std::string& extension, int count)
{
    std::vector<std::string> names{base + extension};
    for (int n = 1; n <= count; ++n) {
        names.push_back(base + "-" + std::to_string(n) + extension);
    }
    return names;
}

// The lowest gap wins: with -1, -2 and -4 taken the answer is -3. A leading dot or a dot in a
// folder name starts no extension, so the number goes at the end. In the last case x-1 to x-100
// are all present and x-100.bin is still expected, so the result can name an existing file.
INSTANTIATE_TEST_SUITE_P(StorageLocations, FreeAlternative,
                         testing::Values(AlternativeCase{"x.bin", {"x.bin"}, "x-1.bin"},
                                         AlternativeCase{
                                             "x.bin", {"x.bin", "x-1.bin", "x-2.bin", "x-4.bin"}, "x-3.bin"},
                                         AlternativeCase{".profile", {".profile"}, ".profile-1"},
                                         AlternativeCase{"my.dir/notes", {"my.dir/notes"}, "my.dir/notes-1"},
                                         AlternativeCase{"x.bin", numbered("x", ".bin", 100), "x-100.bin"}));

// Runs with HOME and the XDG variables pointing into a scratch folder.
class DownloadDirLookup : public testing::Test {
protected:
    // The old values are read in the initialiser list, before the body overwrites HOME. The home
    // folder is only named here; each test creates the folders it needs.
    DownloadDirLookup() : savedHome_(saved("HOME")), savedConfigHome_(saved("XDG_CONFIG_HOME"))
    {
        ::setenv("HOME", home.string().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~DownloadDirLookup() override
    {
        restore("HOME", savedHome_);
        restore("XDG_CONFIG_HOME", savedConfigHome_);
    }

    // Copies the value, since a later setenv may invalidate the pointer from getenv. An unset
    // variable stays distinct from an empty one, so restore can unset it again.
    static std::optional<std::string> saved(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    // The commented line is a decoy: a parser that ignores the "#" would pick the folder
    // "Commented".
    void writeUserDirs(const std::string& configHome, const std::string& downloadLine)
    {
        scratch.write(configHome + "/user-dirs.dirs",
                      "# XDG_DOWNLOAD_DIR=\"$HOME/Commented\"\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" +
                          downloadLine + "\n");
    }

    test::ScratchFolder scratch;
    fs::path home = scratch / "home";

private:
    std::optional<std::string> savedHome_;
    std::optional<std::string> savedConfigHome_;
};

#ifdef __linux__
// All three candidate folders exist, so only reading the right line, and preferring it to the
// fallback, gives "Fetched".
TEST_F(DownloadDirLookup, XdgDownloadFolderWithHomeExpanded)
{
    fs::create_directories(home / "Fetched");
    fs::create_directories(home / "Downloads");
    fs::create_directories(home / "Commented");
    writeUserDirs("home/.config", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"");
    EXPECT_EQ(findDownloadDir(), (home / "Fetched").string());
}

TEST_F(DownloadDirLookup, XdgConfigHomeAndAbsoluteFolder)
{
    fs::create_directories(scratch / "absolute");
    writeUserDirs("config", "XDG_DOWNLOAD_DIR=\"" + (scratch / "absolute").string() + "\"");
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").string().c_str(), 1);
    EXPECT_EQ(findDownloadDir(), (scratch / "absolute").string());
}

TEST_F(DownloadDirLookup, MissingXdgFolderFallsBackToDownloadsInHome)
{
    fs::create_directories(home / "Downloads");
    writeUserDirs("home/.config", "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"");
    EXPECT_EQ(findDownloadDir(), (home / "Downloads").string());
}
#endif

TEST_F(DownloadDirLookup, DownloadsInHomeWithoutConfiguration)
{
    fs::create_directories(home / "Downloads");
    EXPECT_EQ(findDownloadDir(), (home / "Downloads").string());
}

TEST_F(DownloadDirLookup, NoFolderGivesEmpty)
{
    fs::create_directories(home);
    EXPECT_EQ(findDownloadDir(), "");
}

class TemporaryDir : public testing::Test {
protected:
    ~TemporaryDir() override
    {
        if (saved_) {
            ::setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    test::ScratchFolder scratch;

private:
    // Initialised before the test body runs, so it holds the value from before the test's setenv.
    std::optional<std::string> saved_ =
        std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
};

TEST_F(TemporaryDir, IsThePlatformsTemporaryFolder)
{
    ::setenv("TMPDIR", scratch.root().string().c_str(), 1);
    EXPECT_EQ(temporaryDir(), scratch.root().string());
}

TEST_F(TemporaryDir, NoneThrowsItsMessage)
{
    ::setenv("TMPDIR", (scratch / "missing").string().c_str(), 1);
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared as well as
    // the type.
    try {
        temporaryDir();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unable to get temporary directory");
    }
}

} // namespace
} // namespace tessaport
