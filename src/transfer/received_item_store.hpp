#pragma once

#include "transfer/item_files.hpp"
#include "transfer/open_folder.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessaport {

// The receiving side's files: each item is written to its name + ".tessaport" under the
// download folder and moved to its name once complete. An item never replaces or writes
// through anything that was there before: a name taken by a file, folder or link (or a
// partial file we did not make) gives the item the first free of name-1 ... name-100, and no
// open, make or move follows a link below the download folder. An incomplete file stays and
// is continued by the next transfer of the same item into the same folder. One target file
// is open at a time.
class ReceivedItemStore {
public:
    explicit ReceivedItemStore(std::string downloadDir);
    ~ReceivedItemStore();
    ReceivedItemStore(const ReceivedItemStore&) = delete;
    ReceivedItemStore& operator=(const ReceivedItemStore&) = delete;

    // Prepares item `id` and gives the position to request it from: its size when the item
    // is here already (a regular file of the announced size whose modification time is the
    // announced one; with `checked`, finish() still compares its hash), the length of an earlier partial file of ours
    // that may be a prefix of the announced item (see PartialRecord), else 0 (a text always starts over). The partial
    // file records what it is a prefix of. Throws std::runtime_error on any failure, a refused id or a link among the
    // item's folders included; a failing system call as std::system_error with its error. With `checked`, the item's
    // bytes are hashed as they are written (a continued partial file's first).
    std::int64_t start(const std::string& id, std::int64_t announcedSize,
                       std::optional<std::int64_t> modifiedTime = std::nullopt, bool checked = false);

    // The position start() would give now, with nothing changed on disk.
    std::int64_t heldPosition(const std::string& id, std::int64_t announcedSize,
                              std::optional<std::int64_t> modifiedTime = std::nullopt) const;

    // Appends to the open target; without one the bytes are dropped. Throws
    // std::system_error with the OS error on failure.
    void append(const std::uint8_t* data, std::size_t size);

    // Closes the target and, when the partial file has the announced size, sets its
    // modification time and moves it to the name chosen by start() (or, when that was taken
    // meanwhile, to the next free alternative). An item started `checked` is moved only with
    // its `checksum`, and only when its bytes hash to the checksum's digest (when it has
    // one): a partial file that does not is removed, and a file found here that does not is
    // not taken for the item again. An item moved to an alternative name sets `storedAs` to
    // its path under the download folder. Throws std::runtime_error on failure.
    ItemVerdict finish(const std::string& id, std::int64_t announcedSize, std::optional<std::int64_t> modifiedTime,
                       const std::optional<ItemChecksum>& checksum = std::nullopt, std::string* storedAs = nullptr);

private:
    struct Placement;
    struct OpenItem;
    // An item found here, hashed to be compared at its finish.
    struct FoundItem {
        std::string id;
        std::string key; // relative to the download folder
        std::optional<Sha256Digest> sha256;
    };

    Placement place(const std::string& id, std::int64_t announcedSize, std::optional<std::int64_t> modifiedTime,
                    bool create) const;
    // The folder an item with these folder names (below the download folder) goes into.
    std::optional<OpenFolder> folderOf(const std::vector<std::string>& components, bool create) const;
    void closeTarget();

    std::string downloadDir_;
    std::unique_ptr<OpenItem> open_;
    // The partial files this store made (relative to the download folder): ours even where
    // the file system keeps no record.
    std::set<std::string> ownPartials_;
    std::optional<FoundItem> found_;
    // Files (relative to the download folder) whose bytes proved other than the item's.
    std::set<std::string> differing_;
    // The folder opened last, by its names below the download folder.
    mutable std::optional<std::pair<std::vector<std::string>, OpenFolder>> lastFolder_;
};

} // namespace tessaport
