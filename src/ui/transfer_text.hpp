#pragma once

#include "transfer/task_model.hpp"

#include <optional>
#include <string>

namespace tessaport {

// The text of a transfer's text item, as the transfer screen shows and copies
// it. Sending: the text this device sends (`sentText`), else the clip file's.
// Receiving: the received file once it is complete; an earlier text at the
// same place is not this transfer's. nullopt in other modes or without a file.
// Reads files: call it away from the UI thread unless the text is short.
std::optional<std::string> readTransferText(KavrelTaskMode mode, const std::optional<std::string>& sentText,
                                            const TransferListEntry& entry);

} // namespace tessaport
