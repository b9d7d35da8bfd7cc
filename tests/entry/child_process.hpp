#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaport::test {

// A program started by a test, its standard output going to a file and its
// standard input reading nothing. One still running at the end is killed.
class ChildProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // `environment` adds to (or replaces in) the test's own environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const Environment& environment,
                 std::filesystem::path outputFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number);
    // The exit status (128 + the signal for a killed process), or nullopt
    // when it is still running after `limit`.
    std::optional<int> waitForExit(std::chrono::seconds limit);
    // Everything it has written to standard output so far.
    std::string output() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path outputFile_;
};

// Polls `done` every few milliseconds; false when it still does not hold
// after `limit`, which only keeps a broken program from hanging the test.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit);

} // namespace tessaport::test
