#include "entry/command_line.hpp"

#include "common/debug_log.hpp"
#include "connection/rendezvous_settings.hpp"
#include "entry/console_progress.hpp"
#include "entry/console_size_text.hpp"
#include "entry/console_writer.hpp"
#include "entry/download_folder.hpp"
#include "entry/terminal_qr_code.hpp"
#include "entry/terminal_safe_text.hpp"
#include "transfer/failure_text.hpp"
#include "transfer/receive_task.hpp"
#include "transfer/send_paths_task.hpp"
#include "transfer/send_text_task.hpp"
#include "transfer/transfer_runner.hpp"
#include "wire/code_format.hpp"
#include "wire/web_page_address.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace tessaport {

namespace {

constexpr std::string_view applicationName = "tessaport";
constexpr std::string_view codeLabel = "Code: ";
constexpr std::string_view readFailedText = "Failed to read file.";
constexpr std::string_view writeFailedText = "Failed to write file.";
constexpr std::string_view checkLabel = "Check: ";
constexpr std::string_view noCheckText =
    "Check: none (the other device does not prove it holds the code; the server could read this transfer)";
constexpr std::string_view endpointLabel = "Not found on the network? Receive with TESSAPORT_API_URL=";
constexpr std::string_view webPageLabel = "Or open in a browser: ";
constexpr std::string_view networkUnsearchedText =
    "Network discovery is unavailable (no DNS-SD service); to receive from another machine, "
    "set TESSAPORT_API_URL to the address the sender prints below its code.";
// The argument that stands for a code read from standard input, so that it
// never shows in the process list.
constexpr std::string_view codeFromInput = "-";
constexpr std::string_view codePrompt = "Code: ";
constexpr std::string_view notACodeText = "Not a six-digit code.";
constexpr std::string_view stalledText = "stalled, reconnecting…";
constexpr std::string_view waitingForNetworkText = "Waiting for the network…";

// For a phone's camera; only on a terminal that takes colours and is wide enough.
void printQrCode(ConsoleWriter& writer, const std::string& text)
{
    if (!writer.hasTerminal() || !writer.supportsEscapes()) {
        return;
    }
    const QrModules modules = qrModules(text);
    if (modules.empty() || terminalQrWidth(modules) > writer.columns()) {
        return;
    }
    for (const auto& line : terminalQrLines(modules)) {
        writer.printLine(line);
    }
}

ConsoleWriter& consoleWriter()
{
    static ConsoleWriter writer(std::cout, ConsoleTerminal::standardOutput());
    return writer;
}

struct Options {
    bool text = false;
    bool version = false;
    bool help = false;
    std::optional<std::string> downloadDir;
    std::vector<std::string> positionals;
};

std::optional<Options> parseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    CLI::App parser;
    parser.set_help_flag();
    parser.add_flag("-t,--text", options.text);
    parser.add_option("-d,--download_dir", options.downloadDir);
    parser.add_flag("-v,--version", options.version);
    parser.add_flag("-h,--help", options.help);
    parser.add_option("positionals", options.positionals);
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend()); // the parser takes them back to front
    try {
        parser.parse(reversed);
    } catch (const CLI::ParseError&) {
        return std::nullopt;
    }
    return options;
}

std::shared_ptr<TransferTask> makeSendTask(const Options& options)
{
    const std::string& first = options.positionals.front();
    if (options.text) {
        return std::make_shared<SendTextTask>(first);
    }
    return std::make_shared<SendPathsTask>(options.positionals);
}

bool isReceiving(const Options& options)
{
    const std::string& first = options.positionals.front();
    return isCode(first) || (!options.text && first == codeFromInput);
}

// The first line of standard input without its surrounding blanks; asked for
// with a prompt when a person types it.
std::string codeFromStandardInput(ConsoleWriter& writer)
{
    if (::isatty(STDIN_FILENO) == 1) {
        writer.printLine(codePrompt, false);
    }
    std::string line;
    std::getline(std::cin, line);
    const auto first = line.find_first_not_of(" \t\r");
    const auto last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

// Reads a received text and removes its file, so only standard output keeps it.
std::optional<std::string> takeReceivedText(const std::string& downloadDir)
{
    const auto path = std::filesystem::path(downloadDir) / std::string(textItemId);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    file.close();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return text.str();
}

TaskResult runToEnd(const std::shared_ptr<TransferTask>& task)
{
    boost::asio::io_context loop;
    // An interrupt cancels the transfer instead of killing the process.
    boost::asio::signal_set interrupts(loop, SIGINT);
    std::function<void()> listen = [&] {
        interrupts.async_wait([&](const boost::system::error_code& failure, int) {
            if (failure) return;
            task->cancel();
            listen();
        });
    };
    listen();
    // An exception from the task or from anything on the loop is a failure, never a success.
    std::optional<TaskResult> result;
    boost::asio::co_spawn(loop, task->run(), [&](std::exception_ptr failure, TaskResult outcome) {
        if (failure) {
            debugLog("transfer failed: " + exceptionText(failure));
        } else {
            result = outcome;
        }
        loop.stop();
    });
    try {
        loop.run();
    } catch (...) {
        debugLog("transfer failed: " + exceptionText(std::current_exception()));
        result.reset();
    }
    return result.value_or(TaskResult::failed);
}

} // namespace

bool isCode(std::string_view argument)
{
    if (argument.size() != codeLength) {
        return false;
    }
    std::string_view digits = argument.front() == '+' ? argument.substr(1) : argument;
    long long value = 0;
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return failure == std::errc() && end == digits.data() + digits.size();
}

std::optional<std::string> outcomeText(TaskResult result, const TransferTask& task)
{
    if (result == TaskResult::cancelled) {
        return std::nullopt;
    }
    if (result == TaskResult::cancelledByPeer) {
        return std::string(cancelledByPeerText);
    }
    // The task's kind: a receiving task is a ReceiveTask.
    const bool receiving = task.mode() == KavrelTaskMode::receiveFile;
    std::int64_t count = 0;
    std::int64_t total = 0;
    bool lastIsText = false;
    for (const auto& [id, size] : task.itemSizes()) {
        ++count;
        total += size;
        lastIsText = id == textItemId;
    }
    if (result == TaskResult::success) {
        if (lastIsText) {
            return receiving ? takeReceivedText(static_cast<const ReceiveTask&>(task).downloadDir) : std::nullopt;
        }
        if (count > 1) {
            return std::to_string(count) + " files, " + consoleSizeText(total) +
                (receiving ? " saved." : " transferred.");
        }
        return std::nullopt;
    }
    std::string text = failureText(task.error(), receiving ? writeFailedText : readFailedText);
    const TransferRunner* runner = task.runner();
    if (task.error() == TaskError::wrongKey && runner && runner->networkUnsearched()) {
        text += "\n" + std::string(networkUnsearchedText);
    }
    return text;
}

int commandLineMain(const std::vector<std::string>& arguments, const RendezvousSettings& rendezvous)
{
    const int status = runCommandLine(arguments, rendezvous);
#ifdef _WIN32
    std::cout << "Press any key to exit." << std::flush;
    std::cin.get();
#endif
    return status;
}

int runCommandLine(const std::vector<std::string>& arguments, const RendezvousSettings& rendezvous)
{
    ConsoleWriter& writer = consoleWriter();
    auto options = parseOptions(arguments);
    if (!options) {
        writer.printLine(usageText);
        return 1;
    }
    if (options->version) {
        writer.printLine(std::string(applicationName) + " " + TESSAPORT_VERSION);
        return 0;
    }
    if (options->help || options->positionals.empty()) {
        writer.printLine(usageText);
        return 0;
    }

    if (!isReceiving(*options)) {
        auto task = makeSendTask(*options);
        task->rendezvous = rendezvous;
        return runTransfer(task);
    }
    // The folder first: one that cannot take the items ends the run before
    // the code is asked for or any peer hears of it.
    const DownloadFolderChoice folder = chooseDownloadFolder(options->downloadDir);
    if (folder.error) {
        writer.printLine(*folder.error);
        return 1;
    }
    if (folder.note) {
        writer.printLine(*folder.note);
    }
    std::string code = options->positionals.front();
    if (code == codeFromInput) {
        code = codeFromStandardInput(writer);
        if (!isCode(code)) {
            writer.printLine(notACodeText);
            return 1;
        }
    }
    auto task = std::make_shared<ReceiveTask>(code, folder.folder);
    task->rendezvous = rendezvous;
    return runTransfer(task);
}

int runTransfer(const std::shared_ptr<TransferTask>& task)
{
    ConsoleWriter& writer = consoleWriter();
    if (task->mode() != KavrelTaskMode::receiveFile) {
        task->onCode = [&writer, &task, endpointsShown = false](const std::string& code) mutable {
            const TransferRunner* runner = task->runner();
            const auto endpoints = runner ? runner->ownEndpointUrls() : std::vector<std::string>();
            writer.printLine(codeLabel, false);
            // Transient on a terminal; on a plain stream the code ends its line.
            // Lines below it keep it instead, so that it stays above them.
            writer.printLine(code, true, ConsoleColor::brightBlue, endpoints.empty());
            if (!endpointsShown) {
                for (const auto& url : endpoints) {
                    writer.printLine(std::string(endpointLabel) + url);
                }
                // The runner's endpoints are those other machines reach, never loopback.
                for (const auto& url : endpoints) {
                    writer.printLine(std::string(webPageLabel) + webPageAddress(url, code));
                }
                if (!endpoints.empty()) {
                    printQrCode(writer, webPageAddress(endpoints.front(), code));
                }
                endpointsShown = true;
            }
        };
        // The peer has connected: wipe the transient code line.
        task->onItemList = [&writer](const ItemSizes&, const ItemAttributes&) { writer.printLine("", false); };
    }
    // Both ends print the same check when nothing between them changed the connection.
    task->onCheck = [&writer](const std::string& check) {
        writer.printLine(check.empty() ? std::string(noCheckText) : std::string(checkLabel) + check);
    };
    task->onNotice = [&writer](ConnectionNotice notice) {
        writer.printLine(notice == ConnectionNotice::stalled ? stalledText : waitingForNetworkText);
    };
    ConsoleProgress progress(writer, [&task](const std::string& id) { return task->shownPath(id); });
    task->onProgress = [&progress](const std::string& id, std::int64_t done, std::int64_t size) {
        progress.onProgress(id, done, size);
    };

    const TaskResult result = runToEnd(task);
    if (auto text = outcomeText(result, *task)) {
        // A received text comes from the peer: on a terminal its control
        // characters show instead of acting; a pipe gets the bytes as sent.
        writer.printLine(writer.isTerminal() ? terminalSafeText(*text) : *text);
    }
    return result == TaskResult::success ? 0 : 1;
}

} // namespace tessaport
