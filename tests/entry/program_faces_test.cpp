// The two faces of the one program, as loaded: the command line must not
// bring in the window's library and the toolkit behind it (some 200 libraries
// and 35 MB), and the window must still find its library and open.

#include "child_process.hpp"
#include "program_files.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProgramFaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "loader");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The program with the dynamic loader writing every library it loads.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments)
    {
        return std::make_unique<ChildProcess>(
            TESSAPORT_PROGRAM, arguments,
            ChildProcess::Environment{{"HOME", (folder_ / "home").string()},
                                      {"QT_QPA_PLATFORM", "offscreen"},
                                      {"LD_DEBUG", "files"},
                                      {"LD_DEBUG_OUTPUT", (folder_ / "loader" / "log").string()}},
            folder_ / "out");
    }

    // What the loader wrote so far, all of the program's processes together.
    std::string loaderLog() const
    {
        std::string log;
        for (const auto& entry : fs::directory_iterator(folder_ / "loader")) {
            log += readFile(entry.path());
        }
        return log;
    }

    const fs::path folder_ = fs::temp_directory_path() / ("tessaport-faces-" + std::to_string(::getpid()));
};

TEST_F(ProgramFaces, CommandLineLoadsNoWindowLibrary)
{
    auto program = start({"--version"});
    ASSERT_EQ(program->waitForExit(60s), 0);
    const std::string log = loaderLog();
    ASSERT_NE(log.find("libApp"), std::string::npos) << "the loader wrote nothing usable";
    for (const char* library : {"libAppWindow", "libQt6", "libavcodec"}) {
        EXPECT_EQ(log.find(library), std::string::npos) << library << " was loaded";
    }
}

#ifdef TESSAPORT_WINDOW_BUILT
TEST_F(ProgramFaces, WindowLoadsItsLibraryAndStaysOpen)
{
    auto program = start({"--window"});
    std::optional<int> ended;
    ASSERT_TRUE(waitUntil(
        [&] {
            ended = program->waitForExit(0s);
            return ended || loaderLog().find("libQt6Quick") != std::string::npos;
        },
        60s));
    ASSERT_FALSE(ended) << "ended with " << *ended << ": " << program->output();
    // Still open a while later: the window's library and everything it calls resolved.
    EXPECT_FALSE(program->waitForExit(2s).has_value()) << program->output();
    program->signal(SIGTERM);
    EXPECT_TRUE(program->waitForExit(30s).has_value());
}
#endif

} // namespace
} // namespace tessaport::test
