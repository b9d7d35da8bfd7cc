/*
 * Checks how chooseDownloadFolder settles on a folder, using real files and permissions in a
 * temporary tree. The fixture builds that tree anew for each test and removes it afterwards. One
 * test passes a folder explicitly and expects it to be accepted, created or refused; the other
 * passes none and lets the home and current folders decide. The result carries the folder, a note
 * for the user and an error, and a refusal leaves the folder empty.
 */
#include "entry/download_folder.hpp"

#include "scoped_environment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tessaport {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;

class DownloadFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an interrupted run with the same process id may have left; creating home
        // then also creates the folder above it.
        fs::remove_all(folder_);
        fs::create_directories(home());
        std::ofstream(file()) << "not a folder";
    }
    // Write permission is restored first, because entries of a folder without it cannot be
    // deleted. The result of chmod is ignored, since not every test creates that folder.
    void TearDown() override
    {
        ::chmod(readOnly().c_str(), 0700);
        fs::remove_all(folder_);
    }

    // A home with no downloads folder and no user-dirs.dirs, as on a fresh account.
    fs::path home() const { return folder_ / "home"; }
    fs::path file() const { return folder_ / "file"; }
    fs::path readOnly() const { return folder_ / "read-only"; }
    std::string at(const std::string& name) const { return (folder_ / name).string(); }

private:
    // The process id keeps test processes running at the same time out of each other's tree.
    fs::path folder_ = fs::path(testing::TempDir()) / ("tessaport-download-folder-" + std::to_string(::getpid()));
};

TEST_F(DownloadFolder, GivenFolderIsUsedCreatedOrRefusedWithTheReason)
{
    fs::create_directories(readOnly());
    ::chmod(readOnly().c_str(), 0500);
    fs::create_symlink(at("nowhere"), at("dangling"));
    // Permission bits do not stop the superuser, so for that account the read-only case expects
    // success.
    const bool superuser = ::geteuid() == 0; // may write into any folder

    // An errorStart without a value means the folder must be accepted. It holds only the beginning
    // of the message, so the system's own wording of the reason is not compared.
    struct Case {
        std::string name;
        std::string given;
        std::optional<std::string> note;
        std::optional<std::string> errorStart;
    };
    const std::vector<Case> cases = {
        {"existing", home().string(), std::nullopt, std::nullopt},
        {"missing, two levels", at("new/deeper"), "Created the download folder " + at("new/deeper") + ".",
         std::nullopt},
        {"a file", file().string(), std::nullopt, "The download folder is not a folder: " + file().string()},
        {"below a file", at("file/sub"), std::nullopt, "Cannot create the download folder " + at("file/sub") + ": "},
        {"a link to nothing", at("dangling"), std::nullopt, "Cannot write to the download folder " + at("dangling")},
        {"read-only", readOnly().string(), std::nullopt,
         superuser ? std::nullopt : std::optional("Cannot write to the download folder " + readOnly().string() + ": ")},
    };
    for (const auto& c : cases) {
        const DownloadFolderChoice choice = chooseDownloadFolder(c.given);
        EXPECT_EQ(choice.note, c.note) << c.name;
        if (c.errorStart) {
            EXPECT_EQ(choice.folder, "") << c.name;
            // Stops the test here if there is no error, as the next line dereferences it.
            ASSERT_TRUE(choice.error) << c.name;
            EXPECT_TRUE(choice.error->starts_with(*c.errorStart)) << c.name << ": " << *choice.error;
        } else {
            EXPECT_EQ(choice.error, std::nullopt) << c.name;
            EXPECT_EQ(choice.folder, c.given) << c.name;
            EXPECT_TRUE(fs::is_directory(c.given)) << c.name;
        }
    }
    EXPECT_FALSE(fs::exists(at("nowhere"))) << "a link is never followed to create its target";
}

TEST_F(DownloadFolder, WithoutDownloadsFolderTheCurrentFolderIsUsedAndSaid)
{
    // HOME points into the fixture's tree, so the downloads folder of the account running the
    // tests does not decide the result.
    ScopedEnvironment homeVariable("HOME", home().string());
    ScopedEnvironment configVariable("XDG_CONFIG_HOME", std::nullopt);
    const auto previous = fs::current_path();
    fs::current_path(home());
    const DownloadFolderChoice bare = chooseDownloadFolder(std::nullopt);
    // The current folder is still home, so the second call shows that an existing Downloads folder
    // wins over it, without a note. It also shows that the first answer is not kept for later
    // calls.
    fs::create_directories(home() / "Downloads");
    const DownloadFolderChoice withDownloads = chooseDownloadFolder(std::nullopt);
    // The current folder belongs to the whole process, so it is restored before the checks and
    // before TearDown deletes home.
    fs::current_path(previous);

    EXPECT_EQ(bare.folder, home().string());
    EXPECT_EQ(bare.note, "No downloads folder; receiving into the current folder, " + home().string() + ".");
    EXPECT_EQ(bare.error, std::nullopt);
    EXPECT_EQ(withDownloads.folder, (home() / "Downloads").string());
    EXPECT_EQ(withDownloads.note, std::nullopt);
}

} // namespace
} // namespace tessaport
