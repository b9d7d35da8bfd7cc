/*
 * Sends a text held in memory through the same engine as files, as a list of one item whose size
 * is counted in bytes, not characters.
 */
#include "transfer/send_text_task.hpp"

#include "transfer/item_files.hpp"
#include "transfer/send_engine.hpp"

namespace tessaport {

// `text` is declared before `bytes_` and so is ready when the bytes are copied from it;
// `sourceText` has been moved from by then.
SendTextTask::SendTextTask(std::string sourceText) : text(std::move(sourceText)), bytes_(text.begin(), text.end())
{
}

std::shared_ptr<TransferEngine> SendTextTask::createEngine()
{
    ItemSizes sizes;
    sizes.set(std::string(textItemId), static_cast<std::int64_t>(bytes_.size()));
    return SendEngine::create(SendEngine::Config{.itemSizes = std::move(sizes)},
                              SendEngine::Events{
                                  .onItemList = onItemList,
                                  .onProgress = onProgress,
                                  .reader = std::make_shared<MemoryItemReader>(
                                      [this](const std::string& id) { return id == textItemId ? &bytes_ : nullptr; }),
                              });
}

} // namespace tessaport
