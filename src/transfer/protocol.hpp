#pragma once

#include "transfer/task_model.hpp"
#include "wire/data_channel_command.hpp"
#include "wire/part_header.hpp"

#include <cstddef>

namespace tessaport {

// The item list between the engines' maps and the "data_list" commands.

// The number of "data_list" messages that announce `sizes`: one, or ceil(n/100) parts.
std::size_t itemListPartCount(const ItemSizes& sizes);
// The fields of "data_list" message `part`, announcing the checksums that follow the
// items. Built one at a time, so a million-item list is never held as JSON whole.
Json buildItemListPart(const ItemSizes& sizes, const ItemAttributes& attributes, std::size_t part);

enum class ItemListOutcome { incomplete, complete, invalid };

// How far the parts of one received list have come; a new one for each attempt.
struct ItemListIntake {
    std::int64_t nextPart = 0;
    std::int64_t partCount = 0;
    std::int64_t totalSize = 0;
    bool checksums = false; // as announced by part 0
};

// Takes one received "data_list" part into the receiver's maps; part 0 empties them first.
// Of an entry's other members only "modifiedTime" is kept (when it is an integer).
// Parts come in order, each once, all with the same count, so a list ends after at most
// itemListPartsLimit messages. Invalid: a part that could not be read (nullopt; both maps
// stay untouched), one out of order, more than itemListEntriesLimit entries, sizes adding
// up to more than itemSizeLimit, or a text longer than textSizeLimit (the maps then hold
// part of the list; the list is of no use anyway).
ItemListOutcome takeItemList(std::optional<ItemListPart> list, ItemListIntake& intake, ItemSizes& sizes,
                             ItemAttributes& attributes);

// Whether an item of this id and size may be announced at all (checked by the sender too).
bool isAnnounceable(std::string_view id, std::int64_t size);

} // namespace tessaport
