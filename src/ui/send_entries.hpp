#pragma once

#include "transfer/task_model.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tessaport {

// The send list's entries for picked or shared paths, in their order: a folder
// with the summed length of its files, anything else as a file. nullopt when a
// path cannot be read. It lists folders, so it belongs off the UI thread.
std::optional<std::vector<TransferListEntry>> sendEntriesFor(const std::vector<std::string>& paths);

} // namespace tessaport
