#pragma once

#include "throughput.hpp"

#include <cstdint>

namespace tessaport::bench {

struct TaskTransfer {
    // From the item list's arrival to the item's last byte written, as the raw
    // figure counts from the first message sent to the last one received.
    Throughput throughput;
    double setupSeconds = 0; // from the code to the item list's arrival
    double endSeconds = 0; // from the last byte written until both tasks have ended
    bool bytesEqual = false;
};

// A whole transfer: a file of `bytes` sent by a sending task to a receiving
// task of this process, over the in-process rendezvous service.
// Throws std::runtime_error when the transfer does not succeed.
TaskTransfer measureTaskTransfer(std::uint64_t bytes);

} // namespace tessaport::bench
