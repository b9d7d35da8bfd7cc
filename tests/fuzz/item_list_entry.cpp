#include "fuzz/fuzz_entries.hpp"
#include "fuzz/fuzz_input.hpp"

#include "transfer/protocol.hpp"
#include "wire/typed_message.hpp"

#include <cstdlib>

namespace tessaport::fuzz {

// Each message is a "data_list" command's text, taken as the receiving engine takes it. A
// list taken as usable stays within every bound: its entries, its total size and its text.
int itemList(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    ItemListIntake intake;
    ItemSizes sizes;
    ItemAttributes attributes;
    std::int64_t messages = 0;
    while (!input.empty()) {
        const auto command = decodeTypedMessage(input.text());
        if (!command) continue;
        ++messages;
        const auto outcome =
            takeItemList(readDataChannelCommand(std::move(*command)).itemList, intake, sizes, attributes);
        if (outcome == ItemListOutcome::invalid) return 0; // the engine ends the transfer here
        std::int64_t total = 0;
        for (const auto& [id, itemSize] : sizes) {
            if (!isAnnounceable(id, itemSize)) std::abort();
            total += itemSize;
        }
        if (static_cast<std::int64_t>(sizes.size()) > itemListEntriesLimit || total > itemSizeLimit ||
            messages > itemListPartsLimit) {
            std::abort();
        }
        if (outcome == ItemListOutcome::complete) return 0;
    }
    return 0;
}

} // namespace tessaport::fuzz
