#pragma once

#include "throughput.hpp"

#include <cstdint>

namespace tessaport::bench {

// The WebRTC stack alone: two peer connections in this process, one reliable
// ordered channel, `bytes` pushed through it in messages of the largest data
// part size while the buffered amount is held under 1 MiB.
// Throws std::runtime_error when the channel fails or stalls.
Throughput measureRawThroughput(std::uint64_t bytes);

} // namespace tessaport::bench
