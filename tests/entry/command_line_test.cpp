#include "entry/command_line.hpp"

#include "connection/rendezvous_settings.hpp"
#include "transfer/receive_task.hpp"
#include "transfer/send_text_task.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace tessaport {
namespace {

namespace fs = std::filesystem;

// Leading zeros are fine, as in "000001". "12 456" has the right length but fails for its space.
TEST(CommandLineCode, SixCharactersThatReadAsANumber)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"123456", true},  {"000001", true},  {"12345", false}, {"1234567", false},
        {"12345a", false}, {"abcdef", false}, {"", false},      {"12 456", false},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(isCode(argument), expected) << argument;
    }
}

// Runs the command line with standard output captured.
struct CommandLineRun {
    int status;
    std::string output;
};

// Swaps the buffer of std::cout for the time of the call. It has to be put back before returning,
// because `captured` is destroyed then and std::cout would write into a dead buffer.
CommandLineRun run(const std::vector<std::string>& arguments)
{
    std::ostringstream captured;
    auto* original = std::cout.rdbuf(captured.rdbuf());
    const int status = runCommandLine(arguments, RendezvousSettings{});
    std::cout.rdbuf(original);
    return {status, captured.str()};
}

// The "-" argument makes the command line take the code from standard input. Each case ends with
// status 1 before a transfer starts, and what is left of the input shows whether the code was read
// at all.
TEST(CommandLineOptions, CodeFromStandardInputIsCheckedAfterTheFolderAndBeforeAnyPeer)
{
    const fs::path folder = fs::path(testing::TempDir()) / "tessaport_cli_code_input";
    // Clears what an interrupted earlier run may have left.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "a-file";
    // A regular file given as the download folder makes the unusable case.
    std::ofstream(file) << "x";
    struct Case {
        std::string name;
        std::string folder;
        std::string input;
        std::string output;
        std::string leftUnread;
    };
    const std::vector<Case> cases = {
        {"not a code", folder.string(), "12ab56\n", "Not a six-digit code.\n", ""},
        {"nothing", folder.string(), "", "Not a six-digit code.\n", ""},
        {"two codes on one line", folder.string(), "123456 654321\n", "Not a six-digit code.\n", ""},
        {"unusable folder: the code is not read", file.string(), "123456\n",
         "The download folder is not a folder: " + file.string() + "\n", "123456\n"},
    };
    for (const auto& c : cases) {
        std::istringstream input(c.input);
        auto* originalInput = std::cin.rdbuf(input.rdbuf());
        const CommandLineRun result = run({"-d", c.folder, "-"});
        std::cin.rdbuf(originalInput);
        // Reading to the end of the input sets flags on std::cin itself. Restoring the buffer does
        // not clear them, and the next case could then read nothing.
        std::cin.clear();

        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.output, c.output) << c.name;
        // std::cin read through the buffer of `input`, so tellg() tells how far it got: after all
        // 7 characters of "12ab56\n" the rest is empty, and at position 0 the whole text is left.
        // A tellg() of -1 counts as 0, since as an unsigned index it would make substr throw.
        EXPECT_EQ(input.str().substr(static_cast<std::size_t>(std::max<std::streamoff>(input.tellg(), 0))),
                  c.leftUnread)
            << c.name;
    }
    fs::remove_all(folder);
}

TEST(CommandLineOptions, UsageAndVersionWithoutATransfer)
{
    const std::string usage = std::string(usageText) + "\n";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string output;
    };
    // A folder without anything to transfer is a request for the usage and gives status 0, while
    // an unknown option or "-d" without its value prints the same text with status 1.
    const std::vector<Case> cases = {
        {{"--help"}, 0, usage},
        {{"-h"}, 0, usage},
        {{"-d", "/tmp"}, 0, usage},
        {{"--download_dir", "/tmp"}, 0, usage},
        {{"--bogus"}, 1, usage},
        {{"-x", "file"}, 1, usage},
        {{"-d"}, 1, usage},
        {{"--version"}, 0, "tessaport " TESSAPORT_VERSION "\n"},
        {{"-v"}, 0, "tessaport " TESSAPORT_VERSION "\n"},
    };
    for (const auto& c : cases) {
        const CommandLineRun result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments.front();
        EXPECT_EQ(result.output, c.output) << c.arguments.front();
    }
}

// Fixes the layout of the text. Index 5 is the empty sixth line and index 7 the last one, which
// shows the form for receiving.
TEST(CommandLineOptions, UsageHasEightLinesTheSixthEmpty)
{
    std::vector<std::string> lines;
    std::istringstream text{std::string(usageText)};
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[7], "    tessaport [-d download_dir] 6-digit_code");
}

// A task of kind `Task` that has ended with these items and this error.
template <typename Task> class Ended : public Task {
public:
    // Takes the outcome first and passes the remaining arguments on to the constructor of `Task`,
    // so one template serves the sending and the receiving kind.
    template <typename... Arguments>
    Ended(ItemSizes items, std::optional<TaskError> error, Arguments&&... arguments)
        : Task(std::forward<Arguments>(arguments)...), items_(std::move(items)), error_(error)
    {
    }
    // These two overrides replace what a real transfer would have gathered, so the outcome text
    // can be tested without running the task.
    const ItemSizes& itemSizes() const override { return items_; }
    std::optional<TaskError> error() const override { return error_; }

private:
    ItemSizes items_;
    std::optional<TaskError> error_;
};

// The kind of task matters, not just its items: the same result is worded differently for a sender
// and a receiver. The code and the text passed on are mere fillers, as the task is never run.
std::shared_ptr<TransferTask> endedTask(bool receiving, const std::vector<std::pair<std::string, std::int64_t>>& items,
                                        std::optional<TaskError> error, const std::string& downloadDir = {})
{
    ItemSizes sizes;
    for (const auto& [id, size] : items)
        sizes.set(id, size);
    if (receiving) {
        return std::make_shared<Ended<ReceiveTask>>(std::move(sizes), error, "123456", downloadDir);
    }
    return std::make_shared<Ended<SendTextTask>>(std::move(sizes), error, "unused");
}

TEST(CommandLineOutcome, TextForEveryResultAndError)
{
    struct Case {
        std::string name;
        TaskResult result;
        bool receiving;
        std::vector<std::pair<std::string, std::int64_t>> items;
        std::optional<TaskError> error;
        // Empty when nothing is to be printed.
        std::optional<std::string> expected;
    };
    const std::vector<std::pair<std::string, std::int64_t>> one = {{"a.jpg", 10}};
    // 1000 + 2048 = 3048 bytes, which the texts below show as 3 KB.
    const std::vector<std::pair<std::string, std::int64_t>> two = {{"a.jpg", 1000}, {"b.jpg", 2048}};
    // Both directions appear because they change the words: success reads "transferred" or
    // "saved", and file errors speak of reading for the sender and of writing for the receiver. A
    // single sent file gives no text, nor does a sent text, whose item is known by its reserved
    // name.
    const std::vector<Case> cases = {
        {"cancelled", TaskResult::cancelled, false, two, std::nullopt, std::nullopt},
        {"cancelled by peer", TaskResult::cancelledByPeer, true, two, std::nullopt, "Transfer canceled by peer"},
        {"one file sent", TaskResult::success, false, one, std::nullopt, std::nullopt},
        {"two files sent", TaskResult::success, false, two, std::nullopt, "2 files, 3 KB transferred."},
        {"two files saved", TaskResult::success, true, two, std::nullopt, "2 files, 3 KB saved."},
        {"text sent", TaskResult::success, false, {{".tessaport_text", 5}}, std::nullopt, std::nullopt},
        {"wrong key", TaskResult::failed, true, {}, TaskError::wrongKey, "Invalid code."},
        {"no server", TaskResult::failed, false, {}, TaskError::connectServer, "A network error occurred."},
        {"disconnected", TaskResult::failed, false, two, TaskError::disconnected, "Disconnected from peer"},
        {"peer error", TaskResult::failed, true, two, TaskError::peer, "Disconnected from peer"},
        {"read", TaskResult::failed, false, two, TaskError::dataRead, "Failed to read file."},
        {"invalid path", TaskResult::failed, false, two, TaskError::dataInvalid, "Failed to read file."},
        {"open on receive", TaskResult::failed, true, two, TaskError::dataOpen, "Failed to write file."},
        {"write", TaskResult::failed, true, two, TaskError::dataWrite, "Failed to write file."},
        {"no error kind", TaskResult::failed, false, two, std::nullopt, "An error occurred."},
    };
    for (const auto& c : cases) {
        auto task = endedTask(c.receiving, c.items, c.error);
        EXPECT_EQ(outcomeText(c.result, *task), c.expected) << c.name;
    }
}

// A task whose run throws: at once, or from another handler on the loop while it waits.
class ThrowingTask : public TransferTask {
public:
    explicit ThrowingTask(bool fromTheLoop) : fromTheLoop_(fromTheLoop) {}

    boost::asio::awaitable<TaskResult> run() override
    {
        // Thrown inside the coroutine, so the exception reaches whoever spawned or awaits the
        // task.
        if (!fromTheLoop_) {
            throw std::runtime_error("the task threw");
        }
        const auto executor = co_await boost::asio::this_coro::executor;
        // This one does not pass through the coroutine: an exception from a posted handler leaves
        // the loop's run call directly, so runTransfer has to catch it there as well.
        boost::asio::post(executor, [] { throw std::runtime_error("a handler threw"); });
        // Keeps the task waiting, so that it cannot finish before the posted handler throws.
        boost::asio::steady_timer never(executor, std::chrono::hours(1));
        co_await never.async_wait(boost::asio::use_awaitable);
        co_return TaskResult::success;
    }

protected:
    // The run() above uses neither this nor buildFailure(), so their values have no effect on the
    // test.
    std::shared_ptr<TransferEngine> createEngine() override { return nullptr; }
    TaskError buildFailure() const override { return TaskError::dataRead; }

private:
    bool fromTheLoop_;
};

TEST(CommandLineOutcome, TaskThatThrewIsAFailureWithExitStatusOne)
{
    // Both routes must look the same to the user: one general message and status 1, with no
    // exception reaching the test.
    for (const bool fromTheLoop : {false, true}) {
        std::ostringstream captured;
        auto* original = std::cout.rdbuf(captured.rdbuf());
        const int status = runTransfer(std::make_shared<ThrowingTask>(fromTheLoop));
        std::cout.rdbuf(original);

        EXPECT_EQ(status, 1) << fromTheLoop;
        EXPECT_EQ(captured.str(), "An error occurred.\n") << fromTheLoop;
    }
}

TEST(CommandLineOutcome, ReceivedTextIsPrintedAndItsFileRemoved)
{
    const fs::path folder = fs::path(testing::TempDir()) / "tessaport_cli_text";
    fs::create_directories(folder);
    // The received text lies in the download folder under the reserved item name, and the item's
    // size of 11 is the length of "hello there".
    std::ofstream(folder / ".tessaport_text") << "hello there";
    auto task = endedTask(true, {{".tessaport_text", 11}}, std::nullopt, folder.string());

    // The call has two effects: it returns the text and deletes the file, so it can be made only
    // once for a received text.
    EXPECT_EQ(outcomeText(TaskResult::success, *task), "hello there");
    EXPECT_FALSE(fs::exists(folder / ".tessaport_text"));
    fs::remove_all(folder);
}

} // namespace
} // namespace tessaport
