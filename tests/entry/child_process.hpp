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

struct ChildProcessOptions {
    std::optional<std::filesystem::path> input; // read as standard input instead of nothing
    std::optional<std::filesystem::path> workingFolder;
    // Standard error goes to this file instead of the test's own.
    std::optional<std::filesystem::path> errors;
    // Standard output is a terminal (80 columns, nothing translated) whose
    // screen output() returns; the output file stays empty.
    bool terminal = false;
};

// A program started by a test, its standard output going to a file (or a
// terminal) and its standard input reading nothing (or a file). One still
// running at the end is killed.
class ChildProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    using Options = ChildProcessOptions;
    // `environment` adds to (or replaces in) the test's own environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const Environment& environment,
                 std::filesystem::path outputFile, const Options& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number);
    // The exit status (128 + the signal for a killed process), or nullopt
    // when it is still running after `limit`.
    std::optional<int> waitForExit(std::chrono::seconds limit);
    // Everything it has written to standard output so far.
    std::string output() const;
    pid_t pid() const { return pid_; }

private:
    void readTerminal() const;

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path outputFile_;
    // The terminal's two ends; the test keeps the program's end open so that
    // what it wrote stays readable after it has exited.
    int terminal_ = -1;
    int terminalProgramEnd_ = -1;
    mutable std::string terminalOutput_;
};

// Polls `done` every few milliseconds; false when it still does not hold
// after `limit`, which only keeps a broken program from hanging the test.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit);

} // namespace tessaport::test
