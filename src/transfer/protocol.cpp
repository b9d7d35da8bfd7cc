#include "transfer/protocol.hpp"

#include <algorithm>
#include <utility>

namespace tessaport {

std::vector<Json> buildItemList(const ItemSizes& sizes, const ItemAttributes& attributes)
{
    Json entries = Json::array();
    for (const auto& [id, size] : sizes) {
        Json entry = Json::object();
        entry[std::string(entryIdMember)] = id;
        entry[std::string(entrySizeMember)] = size;
        if (const Json* extra = attributes.find(id); extra && extra->is_object()) {
            for (const auto& item : extra->items()) {
                // An attribute must not overwrite the entry's own id or size.
                if (!isEntryMember(item.key())) entry[item.key()] = item.value();
            }
        }
        entries.push_back(std::move(entry));
    }

    std::vector<Json> messages;
    if (entries.size() <= itemListPartEntries) {
        Json fields = Json::object();
        fields[std::string(itemListDataMember)] = std::move(entries);
        fields[std::string(itemListChecksumsMember)] = checksumsSha256;
        messages.push_back(std::move(fields));
        return messages;
    }

    const std::size_t partCount = (entries.size() + itemListPartEntries - 1) / itemListPartEntries;
    messages.reserve(partCount);
    for (std::size_t part = 0; part < partCount; ++part) {
        auto first = entries.begin() + static_cast<std::ptrdiff_t>(part * itemListPartEntries);
        auto last =
            entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), (part + 1) * itemListPartEntries));
        Json fields = Json::object();
        fields[std::string(itemListPartMember)] = part;
        fields[std::string(itemListPartCountMember)] = partCount;
        fields[std::string(itemListDataMember)] = Json(first, last);
        fields[std::string(itemListChecksumsMember)] = checksumsSha256;
        messages.push_back(std::move(fields));
    }
    return messages;
}

bool isAnnounceable(std::string_view id, std::int64_t size)
{
    return size >= 0 && size <= (id == textItemId ? textSizeLimit : itemSizeLimit);
}

ItemListOutcome takeItemList(std::optional<ItemListPart> list, ItemListIntake& intake, ItemSizes& sizes,
                             ItemAttributes& attributes)
{
    if (!list) return ItemListOutcome::invalid;
    if (list->part == 0 && intake.nextPart == 0) {
        sizes.clear();
        attributes.clear();
        intake = ItemListIntake{0, list->partCount, 0, list->checksums};
    } else if (list->part != intake.nextPart || list->partCount != intake.partCount) {
        return ItemListOutcome::invalid;
    }
    ++intake.nextPart;
    for (auto& entry : list->entries) {
        // Each size is at most itemSizeLimit, so the sum of two cannot overflow.
        intake.totalSize += entry.size;
        if (!isAnnounceable(entry.id, entry.size) || intake.totalSize > itemSizeLimit) {
            return ItemListOutcome::invalid;
        }
        sizes.set(entry.id, entry.size);
        if (!entry.attributes.empty()) attributes.set(entry.id, std::move(entry.attributes));
        if (static_cast<std::int64_t>(sizes.size()) > itemListEntriesLimit) return ItemListOutcome::invalid;
    }
    return intake.nextPart == intake.partCount ? ItemListOutcome::complete : ItemListOutcome::incomplete;
}

} // namespace tessaport
