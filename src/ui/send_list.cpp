/*
 * Keeps the send entries in a vector and brackets each change to it with a pair of signals. A slot
 * called directly by the first signal still reads the old entries, and one called by the second
 * reads the new ones. Calls that would change nothing return before the first signal, so the
 * signals stay paired.
 */
#include "ui/send_list.hpp"

namespace tessaport {

void SendList::addAll(std::vector<TransferListEntry> entries)
{
    if (entries.empty()) {
        return;
    }
    const int first = static_cast<int>(entries_.size());
    // Both ends are inclusive: two entries added to a list of three announce 3 and 4.
    emit aboutToInsert(first, first + static_cast<int>(entries.size()) - 1);
    for (auto& entry : entries) {
        entries_.push_back(std::move(entry));
    }
    emit inserted();
}

void SendList::clear()
{
    if (entries_.empty()) {
        return;
    }
    emit aboutToRemove(0, static_cast<int>(entries_.size()) - 1);
    entries_.clear();
    emit removed();
}

void SendList::removeAt(std::size_t position)
{
    if (position >= entries_.size()) {
        return;
    }
    emit aboutToRemove(static_cast<int>(position), static_cast<int>(position));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    emit removed();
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
