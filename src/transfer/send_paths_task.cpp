/*
 * Turns paths into transfer items and hands the whole run to an inner SendFilesTask. That task
 * exists only from run() on: before it, cancel() does nothing and the queries give empty answers
 * or the base's. Handlers and limits are copied over as run() begins, so they must be set by then.
 */
#include "transfer/send_paths_task.hpp"

#include <filesystem>

namespace tessaport {

namespace fs = std::filesystem;

// Uses the calls that report errors by code, so a bad path does not throw for it. A missing path,
// or one whose length cannot be read, stays in the list with size -1.
std::vector<TransferItem> itemsForPaths(const std::vector<std::string>& paths)
{
    std::vector<TransferItem> items;
    for (const std::string& path : paths) {
        std::error_code failure;
        const auto status = fs::status(path, failure);
        std::int64_t size = -1;
        if (fs::is_directory(status)) {
            size = 0;
        } else if (fs::exists(status)) {
            const auto length = fs::file_size(path, failure);
            size = failure ? -1 : static_cast<std::int64_t>(length);
        }
        // The name is the last component, also for a path ending in a separator.
        fs::path name = fs::path(path).lexically_normal();
        // "docs/" has an empty last component, so its parent "docs" gives the name.
        if (!name.has_filename()) name = name.parent_path();
        items.push_back(TransferItem{.path = path, .name = name.filename().string(), .size = size});
    }
    return items;
}

SendPathsTask::SendPathsTask(std::vector<std::string> sourcePaths) : paths(std::move(sourcePaths))
{
}

boost::asio::awaitable<TaskResult> SendPathsTask::run()
{
    files_ = std::make_shared<SendFilesTask>(itemsForPaths(paths));
    files_->onCode = onCode;
    files_->onCheck = onCheck;
    files_->onItemList = onItemList;
    files_->onProgress = onProgress;
    files_->onNotice = onNotice;
    files_->limits = limits;
    files_->rendezvous = rendezvous;
    co_return co_await files_->run();
}

void SendPathsTask::cancel()
{
    if (files_) files_->cancel();
}

std::string SendPathsTask::code() const
{
    return files_ ? files_->code() : std::string();
}

const ItemSizes& SendPathsTask::itemSizes() const
{
    return files_ ? files_->itemSizes() : TransferTask::itemSizes();
}

std::optional<TaskError> SendPathsTask::error() const
{
    return files_ ? files_->error() : std::nullopt;
}

const TransferRunner* SendPathsTask::runner() const
{
    return files_ ? files_->runner() : nullptr;
}

std::optional<std::string> SendPathsTask::shownPath(const std::string& id) const
{
    return files_ ? files_->shownPath(id) : std::nullopt;
}

} // namespace tessaport
