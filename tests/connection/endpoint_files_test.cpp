/*
 * Tests the files through which processes on one machine tell each other their endpoints. An
 * EndpointFile lives as long as its object, in a folder that only its owner may enter;
 * endpointsOfOtherProcesses() reads what the others left there, going by the process id at the
 * front of each file name.
 */
#include "connection/endpoint_files.hpp"

#include "transfer/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;

// A process id that no process has any more.
pid_t endedProcess()
{
    // The child leaves through _exit() so that it runs none of the test program's exit handlers.
    // It must be waited for, since an unreaped child keeps its process id.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// A file as another live process (the test runner) would have left it.
fs::path writeForeign(const fs::path& folder, pid_t pid, const std::string& content)
{
    const auto path = folder / (std::to_string(pid) + "-1a2b.endpoint");
    std::ofstream(path) << content;
    ::chmod(path.c_str(), 0600);
    return path;
}

TEST(EndpointFilesTest, FileIsPrivateWhileItLivesAndGoneAfter)
{
    ScratchFolder scratch;
    const auto folder = scratch / "tessaport";
    fs::path written;
    {
        EndpointFile file(folder, "http://127.0.0.1:41234/");
        // Exactly one entry must exist, because the next line takes the first one.
        ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        written = fs::directory_iterator(folder)->path();
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(written), 0600u);
        EXPECT_TRUE(endpointsOfOtherProcesses(folder).empty()) << "this process's own endpoints are not listed";
    }
    EXPECT_FALSE(fs::exists(written));
}

TEST(EndpointFilesTest, OtherProcessesEndpointsAreListedOnlyWhenLiveAndOnThisMachine)
{
    ScratchFolder scratch;
    const auto folder = scratch / "tessaport";
    {
        // Leaves an empty folder with the right mode behind, as the file goes with its object.
        EndpointFile makesTheFolder(folder, "http://127.0.0.1:1/");
    }
    writeForeign(folder, ::getppid(), "http://127.0.0.1:41234/\n");
    const auto stale = writeForeign(folder, endedProcess(), "http://127.0.0.1:41235/\n");
    // Process 1 is alive, so only the address can rule this file out; likewise only its name rules
    // out notes.txt.
    writeForeign(folder, 1, "http://192.168.1.20:41236/\n"); // not this machine
    std::ofstream(folder / "notes.txt") << "http://127.0.0.1:41237/\n";

    EXPECT_EQ(endpointsOfOtherProcesses(folder), std::vector<std::string>{"http://127.0.0.1:41234/"});
    EXPECT_FALSE(fs::exists(stale)) << "the file of an ended process is removed";
}

TEST(EndpointFilesTest, FolderOthersMayEnterIsNeitherWrittenNorRead)
{
    ScratchFolder scratch;
    const auto folder = scratch / "shared";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    // This file would be listed in a private folder, so an empty list can only come from the
    // folder's mode.
    writeForeign(folder, ::getppid(), "http://127.0.0.1:41234/\n");

    EXPECT_THROW(EndpointFile(folder, "http://127.0.0.1:41235/"), std::runtime_error);
    EXPECT_TRUE(endpointsOfOtherProcesses(folder).empty());
}

} // namespace
} // namespace tessaport::test
