/*
 * Turns an item list into numbered messages and back. For sending, itemListPartCount gives the
 * number of messages and buildItemListPart makes each one from its own range of positions. For
 * receiving, takeItemList is called once per message, in order; it fills the two maps and keeps
 * its place between calls in ItemListIntake.
 */
#include "transfer/protocol.hpp"

#include <algorithm>
#include <utility>

namespace tessaport {

std::size_t itemListPartCount(const ItemSizes& sizes)
{
    // An empty list still takes one message. Otherwise the division rounds up: at 100 entries a
    // part, 250 entries give 349 / 100 = 3.
    return sizes.size() <= itemListPartEntries ? 1 : (sizes.size() + itemListPartEntries - 1) / itemListPartEntries;
}

Json buildItemListPart(const ItemSizes& sizes, const ItemAttributes& attributes, std::size_t part)
{
    const std::size_t first = part * itemListPartEntries;
    const std::size_t last = std::min(sizes.size(), first + itemListPartEntries);
    Json entries = Json::array();
    for (std::size_t position = first; position < last; ++position) {
        const auto [id, size] = sizes[position];
        Json entry = Json::object();
        entry[std::string(entryIdMember)] = id;
        entry[std::string(entrySizeMember)] = size;
        if (const ItemAttribute* attribute = attributes.find(id); attribute && attribute->modifiedTime) {
            entry[std::string(entryModifiedTimeMember)] = *attribute->modifiedTime;
        }
        entries.push_back(std::move(entry));
    }
    Json fields = Json::object();
    // A list that fits in one message goes without part number and count.
    if (const std::size_t partCount = itemListPartCount(sizes); partCount > 1) {
        fields[std::string(itemListPartMember)] = part;
        fields[std::string(itemListPartCountMember)] = partCount;
    }
    fields[std::string(itemListDataMember)] = std::move(entries);
    fields[std::string(itemListChecksumsMember)] = checksumsSha256;
    return fields;
}

bool isAnnounceable(std::string_view id, std::int64_t size)
{
    return size >= 0 && size <= (id == textItemId ? textSizeLimit : itemSizeLimit);
}

ItemListOutcome takeItemList(std::optional<ItemListPart> list, ItemListIntake& intake, ItemSizes& sizes,
                             ItemAttributes& attributes)
{
    if (!list) return ItemListOutcome::invalid;
    // Only an unused intake starts a list. A second part 0 finds nextPart at 1 or more and is
    // refused below, so it cannot empty the maps halfway.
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
        // An id listed twice keeps its first position and takes the later size, while both sizes
        // count in totalSize.
        sizes.set(entry.id, entry.size);
        if (auto time = entry.attributes.find(entryModifiedTimeMember);
            time != entry.attributes.end() && time->is_number_integer()) {
            attributes.set(entry.id, ItemAttribute{time->get<std::int64_t>()});
        }
        if (static_cast<std::int64_t>(sizes.size()) > itemListEntriesLimit) return ItemListOutcome::invalid;
    }
    // nextPart now equals the number of parts taken: of 3 parts, the one numbered 2 brings it to 3
    // and completes the list.
    return intake.nextPart == intake.partCount ? ItemListOutcome::complete : ItemListOutcome::incomplete;
}

} // namespace tessaport
