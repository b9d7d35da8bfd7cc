/*
 * Gives a test a private folder on disk and small helpers to fill it and look at files. A
 * ScratchFolder derives its path from the running test and the process id, starts empty and
 * deletes itself with its contents. write() puts files below it, while readFile and modeOf take a
 * full path from anywhere.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaport::test {

// An empty folder of its own for one test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // Outside a running test current_test_info() is null, so build this inside a test or its
        // fixture.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name =
            std::string("tessaport_") + test->test_suite_name() + "_" + test->name() + "_" + std::to_string(::getpid());
        // Parameterized tests have names like Cases/SendEngineParts; a slash left in would nest
        // folders, and the destructor would leave the outer ones behind.
        std::replace(name.begin(), name.end(), '/', '_');
        root_ = std::filesystem::path(::testing::TempDir()) / name;
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(const std::string& relative) const { return root_ / relative; }

    // Writes a file, creating its folders.
    std::filesystem::path write(const std::string& relative, const std::string& content) const
    {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

private:
    std::filesystem::path root_;
};

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The permission bits of what is at `path`, itself and not where a link leads.
inline unsigned modeOf(const std::filesystem::path& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

} // namespace tessaport::test
