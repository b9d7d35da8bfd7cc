#pragma once

#include "transfer/task_model.hpp"
#include "wire/data_channel_command.hpp"
#include "wire/part_header.hpp"

#include <vector>

namespace tessaport {

// The item list between the engines' maps and the "data_list" commands.

// The fields of each "data_list" message to send, in order (one, or ceil(n/100) parts).
std::vector<Json> buildItemList(const ItemSizes& sizes, const ItemAttributes& attributes);

enum class ItemListOutcome { incomplete, complete, invalid };
// Takes one received "data_list" part into the receiver's maps; part 0 empties them
// first. A part that could not be read (nullopt) is invalid and leaves both maps untouched.
ItemListOutcome takeItemList(std::optional<ItemListPart> list, ItemSizes& sizes, ItemAttributes& attributes);

} // namespace tessaport
