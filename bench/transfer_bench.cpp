// Throughput of the transfer path, one key=value line per figure.

#include "raw_throughput.hpp"
#include "task_throughput.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <exception>
#include <iomanip>
#include <iostream>
#include <string_view>

namespace {

// Sets std::fixed on std::cout, which stays set: the later figures in main give only a precision
// and rely on printFigure having run before them.
void printFigure(std::string_view name, const tessaport::bench::Throughput& throughput)
{
    std::cout << name << "_mb_s=" << std::fixed << std::setprecision(1) << throughput.megabytesPerSecond() << std::endl;
}

// Both peers run in this process, each on its own stack: half the process's
// CPU time over a figure, per 10^9 bytes, is what one side costs.
void printCpuPerSide(std::string_view name, const tessaport::bench::Throughput& throughput)
{
    // For example, 6 s of CPU time over 2 * 10^9 bytes gives 6 / 2 / 2 = 1.50 per side.
    std::cout << name << "_cpu_s_per_gb_per_side=" << std::fixed << std::setprecision(2)
              << throughput.cpuSeconds / 2 / (static_cast<double>(throughput.bytes) / 1e9) << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Measures how fast data crosses a WebRTC data channel inside this process, raw and as a whole "
                 "transfer (MB = 10^6 bytes)."};
    std::uint64_t sizeMib = 1024;
    app.add_option("--size-mib", sizeMib, "Data to send per figure, in MiB")->check(CLI::Range(1, 1 << 20));
    CLI11_PARSE(app, argc, argv);
    // The largest size allowed, 2^20 MiB, makes 2^40 bytes, which fits easily; the default of 1024
    // MiB makes 1,073,741,824.
    const std::uint64_t bytes = sizeMib * 1024 * 1024;

    try {
        const auto raw = tessaport::bench::measureRawThroughput(bytes);
        printFigure("raw", raw);
        const auto transfer = tessaport::bench::measureTaskTransfer(bytes);
        printFigure("transfer", transfer.throughput);
        // A ratio of 0.80 means the whole transfer reached 80% of the raw channel's speed for the
        // same number of bytes.
        std::cout << "ratio=" << std::setprecision(2)
                  << transfer.throughput.megabytesPerSecond() / raw.megabytesPerSecond() << std::endl;
        std::cout << "bytes_equal=" << (transfer.bytesEqual ? 1 : 0) << std::endl;
        std::cout << "transfer_setup_s=" << std::setprecision(2) << transfer.setupSeconds << std::endl;
        std::cout << "transfer_end_s=" << std::setprecision(2) << transfer.endSeconds << std::endl;
        printCpuPerSide("raw", raw);
        printCpuPerSide("transfer", transfer.throughput);

        // Both figures below cover the process since its start, so they include the raw and the
        // transfer run together. Linux reports ru_maxrss in KiB, hence the division by 1024.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double cpu = tessaport::bench::processCpuSeconds();
        std::cout << "peak_rss_mb=" << std::setprecision(1) << static_cast<double>(usage.ru_maxrss) / 1024.0
                  << std::endl;
        std::cout << "cpu_s=" << std::setprecision(1) << cpu << std::endl;
    } catch (const std::exception& e) {
        // Each figure is flushed as it is printed, so those finished before the failure are
        // already on stdout.
        std::cerr << "transfer_bench: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
