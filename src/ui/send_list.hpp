#pragma once

#include "transfer/task_model.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace tessaport {

// The entries the user has chosen to send and not yet handed to a receiver.
class SendList {
public:
    void addAll(std::vector<TransferListEntry> entries);
    void clear() { entries_.clear(); }
    void removeAt(std::size_t position);
    std::optional<TransferListEntry> entryAt(std::size_t position) const;
    std::size_t count() const { return entries_.size(); }
    std::vector<TransferItem> transferItems() const;

private:
    std::vector<TransferListEntry> entries_;
};

} // namespace tessaport
