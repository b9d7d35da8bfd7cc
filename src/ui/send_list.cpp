#include "ui/send_list.hpp"

namespace tessaport {

void SendList::addAll(std::vector<TransferListEntry> entries)
{
    for (auto& entry : entries) {
        entries_.push_back(std::move(entry));
    }
}

void SendList::removeAt(std::size_t position)
{
    if (position < entries_.size()) {
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    }
}

std::optional<TransferListEntry> SendList::entryAt(std::size_t position) const
{
    if (position >= entries_.size()) {
        return std::nullopt;
    }
    return entries_[position];
}

std::vector<TransferItem> SendList::transferItems() const
{
    std::vector<TransferItem> items;
    items.reserve(entries_.size());
    for (const auto& entry : entries_) {
        items.push_back(entry.item);
    }
    return items;
}

} // namespace tessaport
