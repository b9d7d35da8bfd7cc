#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace tessaport::bench {

struct Throughput {
    std::uint64_t bytes = 0;
    double seconds = 0;
    double cpuSeconds = 0; // of the whole process over the same span (both peers)

    double megabytesPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }
};

inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace tessaport::bench
