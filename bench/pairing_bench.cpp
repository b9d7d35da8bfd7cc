// How long a receiver takes to meet a sender of the same machine with no
// server: a `tessaport -t` process sends, a receiving task in this process
// runs from the code entered until the item list arrives, the sender's first
// message on the open data channel. Prints key=value lines.

#include "entry/environment_settings.hpp"
#include "transfer/receive_task.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// A sending program whose standard output is read line by line.
class Sender {
public:
    Sender(const std::string& program, const std::string& text)
        : pipe_(::popen((program + " -t '" + text + "'").c_str(), "r"))
    {
        if (pipe_ == nullptr) {
            throw std::runtime_error("cannot start " + program);
        }
    }
    ~Sender()
    {
        if (pipe_ != nullptr) ::pclose(pipe_);
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    std::string code()
    {
        const std::regex codeLine("Code: ([0-9]{6})");
        char line[512];
        while (std::fgets(line, sizeof line, pipe_) != nullptr) {
            std::cmatch match;
            if (std::regex_search(line, match, codeLine)) return match[1].str();
        }
        throw std::runtime_error("the sender showed no code");
    }

    int wait()
    {
        const int status = ::pclose(pipe_);
        pipe_ = nullptr;
        return status;
    }

private:
    std::FILE* pipe_;
};

// Milliseconds from the start of the receiving task to its item list.
double pairOnce(const std::string& program, const tessaport::RendezvousSettings& settings, const fs::path& downloads)
{
    Sender sender(program, "ping");
    const std::string code = sender.code();

    boost::asio::io_context loop;
    auto receiver = std::make_shared<tessaport::ReceiveTask>(code, downloads.string());
    receiver->rendezvous = settings;
    std::optional<Clock::time_point> listed;
    receiver->onItemList = [&](const auto&, const auto&) {
        if (!listed) listed = Clock::now();
    };
    std::optional<tessaport::TaskResult> result;
    const auto start = Clock::now();
    boost::asio::co_spawn(loop, receiver->run(), [&](std::exception_ptr, tessaport::TaskResult r) { result = r; });
    loop.run_for(std::chrono::seconds(60));
    if (result != tessaport::TaskResult::success || !listed || sender.wait() != 0) {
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
            times.push_back(pairOnce(program, settings, scratch / "downloads"));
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
