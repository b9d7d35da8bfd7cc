// Throughput of the transfer path, one key=value line per figure.

#include "raw_throughput.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <exception>
#include <iomanip>
#include <iostream>
#include <string_view>

namespace {

void printFigure(std::string_view name, const tessaport::bench::Throughput& throughput)
{
    std::cout << name << "_mb_s=" << std::fixed << std::setprecision(1) << throughput.megabytesPerSecond()
              << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Measures how fast data crosses a WebRTC data channel inside this process (MB = 10^6 bytes)."};
    std::uint64_t sizeMib = 1024;
    app.add_option("--size-mib", sizeMib, "Data to send per figure, in MiB")->check(CLI::Range(1, 1 << 20));
    CLI11_PARSE(app, argc, argv);
    const std::uint64_t bytes = sizeMib * 1024 * 1024;

    try {
        printFigure("raw", tessaport::bench::measureRawThroughput(bytes));
    } catch (const std::exception& e) {
        std::cerr << "transfer_bench: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
