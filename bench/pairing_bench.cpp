// How long a receiver takes to meet a sender of the same machine with no
// server: a `tessaport -t` process sends, a receiving task in this process
// runs from the code entered until the item list arrives, the sender's first
// message on the open data channel. Prints key=value lines.

#include "entry/child_process.hpp"
#include "entry/environment_settings.hpp"
#include "transfer/receive_task.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto sendingLimit = std::chrono::seconds(60);

// The code a sending program shows.
std::string codeOf(const tessaport::test::ChildProcess& sender)
{
    const std::regex codeLine("Code: ([0-9]{6})");
    std::string code;
    const bool shown = tessaport::test::waitUntil(
        [&] {
            const std::string output = sender.output();
            std::smatch match;
            if (!std::regex_search(output, match, codeLine)) return false;
            code = match[1].str();
            return true;
        },
        sendingLimit);
    if (!shown) throw std::runtime_error("the sender showed no code");
    return code;
}

// Milliseconds from the start of the receiving task to its item list.
double pairOnce(const std::string& program, const tessaport::RendezvousSettings& settings, const fs::path& scratch)
{
    tessaport::test::ChildProcess sender(program, {"-t", "ping"}, {}, scratch / "sender.out");
    const std::string code = codeOf(sender);

    boost::asio::io_context loop;
    auto receiver = std::make_shared<tessaport::ReceiveTask>(code, (scratch / "downloads").string());
    receiver->rendezvous = settings;
    std::optional<Clock::time_point> listed;
    receiver->onItemList = [&](const auto&, const auto&) {
        if (!listed) listed = Clock::now();
    };
    std::optional<tessaport::TaskResult> result;
    const auto start = Clock::now();
    boost::asio::co_spawn(loop, receiver->run(), [&](std::exception_ptr, tessaport::TaskResult r) { result = r; });
    loop.run_for(sendingLimit);
    if (result != tessaport::TaskResult::success || !listed || sender.waitForExit(sendingLimit) != 0) {
        throw std::runtime_error("a pairing failed");
    }
    return std::chrono::duration<double, std::milli>(*listed - start).count();
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Measures pairing with no server on one machine: from the code entered to the open data channel."};
    std::string program;
    int pairings = 20;
    app.add_option("--program", program, "The tessaport program that sends")->required();
    app.add_option("--pairings", pairings, "Pairings to measure")->check(CLI::Range(1, 1000));
    CLI11_PARSE(app, argc, argv);

    const fs::path scratch = fs::temp_directory_path() / ("tessaport-pairing-bench-" + std::to_string(::getpid()));
    const fs::path runtime = scratch / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // The sending programs read these; the receiver is handed the same below.
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("TESSAPORT_API_URL", "", 1);
    tessaport::RendezvousSettings settings = tessaport::settingsFromEnvironment().rendezvous;
    // The same machine's endpoint answers first; the network is not browsed.
    settings.dnsSd = false;

    try {
        std::vector<double> times;
        for (int i = 0; i < pairings; ++i) {
            times.push_back(pairOnce(program, settings, scratch));
        }
        std::cout << "pairings=" << times.size() << "\n"
                  << "pairing_ms_p50=" << static_cast<long>(percentile(times, 0.5)) << "\n"
                  << "pairing_ms_p90=" << static_cast<long>(percentile(times, 0.9)) << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "pairing_bench: " << error.what() << std::endl;
        fs::remove_all(scratch);
        return 1;
    }
    fs::remove_all(scratch);
    return 0;
}
