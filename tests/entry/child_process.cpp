/*
 * Starts a program with posix_spawn and lets a test signal it, wait for it and read what it wrote.
 * The constructor prepares environment, arguments and redirections, all of which have to exist
 * until the spawn call returns. Afterwards `status_` decides what may be done with the process id:
 * while it is empty the child has not been reaped and the id is still its own. Output comes from a
 * file, or from a pseudoterminal that is drained into a buffer.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tessaport::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const Environment& environment, std::filesystem::path outputFile, const Options& options)
    : outputFile_(std::move(outputFile))
{
    // A map holds one value for each name, so the test's additions replace inherited entries
    // instead of standing beside them.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // Splits at the first equals sign: "A=b=c" gives the name "A" and the value "b=c".
        variables[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        variables[name] = value;
    }
    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : variables) {
        environmentTexts.push_back(name + "=" + value);
    }
    // Pointers are taken only after the list of texts is complete. A growing vector moves its
    // strings, and the pointer into a short one would then dangle.
    std::vector<char*> environmentPointers;
    for (auto& text : environmentTexts)
        environmentPointers.push_back(text.data());
    environmentPointers.push_back(nullptr);

    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argumentPointers;
    for (auto& text : argumentTexts)
        argumentPointers.push_back(text.data());
    argumentPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string input = options.input ? options.input->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    if (options.terminal) {
        // Nonblocking, so that readTerminal() returns when there is nothing to read. Close-on-exec
        // keeps this end out of the child.
        terminal_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0) {
            throw std::runtime_error(std::string("cannot open a terminal: ") + std::strerror(errno));
        }
        terminalProgramEnd_ = ::open(::ptsname(terminal_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Raw mode stops the terminal from turning "\n" into "\r\n", so tests see the bytes as
        // written.
        termios settings{};
        ::tcgetattr(terminalProgramEnd_, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(terminalProgramEnd_, TCSANOW, &settings);
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 24;
        ::ioctl(terminalProgramEnd_, TIOCSWINSZ, &size);
        // The copy made by dup2 does not inherit close-on-exec, so the child keeps it as standard
        // output.
        posix_spawn_file_actions_adddup2(&actions, terminalProgramEnd_, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    if (options.errors) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.errors->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    if (options.workingFolder) {
        // File actions run in order, so the redirections above are opened from the test's own
        // folder. A relative program path, however, is resolved after this change.
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder->c_str());
    }
    const int failure =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argumentPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and need not set errno.
    if (failure != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failure));
    }
}

ChildProcess::~ChildProcess()
{
    // Once the child has been reaped its id may belong to another process, so it must not be
    // signalled. Otherwise waitpid after the kill keeps a zombie from staying behind.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int ignored = 0;
        ::waitpid(pid_, &ignored, 0);
    }
    for (const int end : {terminal_, terminalProgramEnd_}) {
        if (end >= 0) {
            ::close(end);
        }
    }
}

void ChildProcess::signal(int number)
{
    if (!status_) {
        ::kill(pid_, number);
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::seconds limit)
{
    waitUntil(
        [this] {
            // Drained on each poll, because a program that fills the terminal's buffer would block
            // in its write and never exit.
            readTerminal();
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Death by signal 9 gives 137. On a later call waitpid no longer returns this id,
                // so the stored status stays.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return status_.has_value();
        },
        limit);
    return status_;
}

void ChildProcess::readTerminal() const
{
    if (terminal_ < 0) {
        return;
    }
    char buffer[4096];
    // Ends when read returns 0 or -1, the latter also when nothing is waiting at the moment.
    for (ssize_t got; (got = ::read(terminal_, buffer, sizeof buffer)) > 0;) {
        terminalOutput_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string ChildProcess::output() const
{
    if (terminal_ >= 0) {
        readTerminal();
        return terminalOutput_;
    }
    std::ifstream file(outputFile_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the time, so it is checked at least once even with a limit of
    // zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace tessaport::test
