/*
 * Turns a list of paths into send list entries, or into nullopt as soon as one path cannot be
 * used, so a partial list does not come out. Folders get a total summed from their listing, while
 * other paths are judged by the size that itemsForPaths reported.
 */
#include "ui/send_entries.hpp"

#include "common/debug_log.hpp"
#include "transfer/folder_listing.hpp"
#include "transfer/send_paths_task.hpp"

#include <filesystem>

namespace tessaport {

namespace {

// The summed length of the files under a folder; nullopt when it cannot be listed.
std::optional<std::int64_t> folderSize(const std::string& path)
{
    try {
        std::int64_t total = 0;
        for (const ListedFile& file : listFolder(path)) {
            total += file.size;
        }
        return total;
    } catch (const std::exception& failure) {
        debugLog(std::string("folder listing failed: ") + failure.what());
        return std::nullopt;
    }
}

} // namespace

std::optional<std::vector<TransferListEntry>> sendEntriesFor(const std::vector<std::string>& paths)
{
    std::vector<TransferListEntry> entries;
    for (TransferItem& item : itemsForPaths(paths)) {
        TransferListEntry entry;
        std::error_code failure;
        // With an error_code a failed lookup answers false instead of throwing, so such a path
        // falls through to the negative size check.
        if (std::filesystem::is_directory(item.path, failure)) {
            const auto size = folderSize(item.path);
            if (!size) {
                return std::nullopt;
            }
            entry.type = KavrelFileType::directory;
            entry.totalSize = *size;
        } else if (item.size < 0) {
            return std::nullopt;
        }
        // Copied first, since the move on the next line leaves item.path unspecified.
        entry.fullPath = item.path;
        entry.item = std::move(item);
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace tessaport
