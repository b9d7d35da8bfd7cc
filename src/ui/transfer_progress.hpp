#pragma once

#include "transfer/ordered_map.hpp"
#include "transfer/task_model.hpp"

#include <cstdint>

namespace tessaport {

// The current task's item list with its byte counts.
struct TransferProgress {
    OrderedMap<TransferListEntry> entries;
    std::int64_t totalBytes = 0;
    int completedCount = 0;
    std::int64_t completedBytes = 0;
    // Bytes moved of the item in transfer; 0 between items.
    std::int64_t currentBytes = 0;
};

} // namespace tessaport
