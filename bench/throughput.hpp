#pragma once

#include <cstdint>

namespace tessaport::bench {

struct Throughput {
    std::uint64_t bytes = 0;
    double seconds = 0;

    double megabytesPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }
};

} // namespace tessaport::bench
