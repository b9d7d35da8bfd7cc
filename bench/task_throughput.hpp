#pragma once

#include "throughput.hpp"

#include <cstdint>

namespace tessaport::bench {

struct TaskTransfer {
    Throughput throughput;
    bool bytesEqual = false;
};

// A whole transfer: a file of `bytes` sent by a sending task to a receiving
// task of this process, over the in-process rendezvous service.
// Throws std::runtime_error when the transfer does not succeed.
TaskTransfer measureTaskTransfer(std::uint64_t bytes);

} // namespace tessaport::bench
