#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tessaport {

// The receiving side's files: each item is written to its id + ".tessaport" under the
// download folder and moved to its final name once complete. An incomplete file stays
// and is continued by the next transfer of the same item into the same folder. One
// target file is open at a time.
class ReceivedItemStore {
public:
    explicit ReceivedItemStore(std::string downloadDir);
    ~ReceivedItemStore();
    ReceivedItemStore(const ReceivedItemStore&) = delete;
    ReceivedItemStore& operator=(const ReceivedItemStore&) = delete;

    // Prepares item `id` and gives the position to request it from: its size when the
    // complete file is already here, the length of an earlier partial file that may be a
    // prefix of the announced item (see PartialRecord), else 0 (a text always starts over).
    // The partial file records what it is a prefix of. Throws std::runtime_error on any
    // failure, a refused id included; a failing system call as std::system_error with its error.
    std::int64_t start(const std::string& id, std::int64_t announcedSize,
                       std::optional<std::int64_t> modifiedTime = std::nullopt);

    // The position start() would give now, with nothing changed on disk.
    std::int64_t heldPosition(const std::string& id, std::int64_t announcedSize,
                              std::optional<std::int64_t> modifiedTime = std::nullopt) const;

    // Appends to the open target; without one the bytes are dropped. Throws
    // std::system_error with the OS error on failure.
    void append(const std::uint8_t* data, std::size_t size);

    // Closes the target and, when the partial file has the announced size, moves it to its
    // final name (replacing a file there, or to a free alternative when that fails) and sets
    // its modification time. Throws std::runtime_error on failure.
    void finish(const std::string& id, std::int64_t announcedSize, std::optional<std::int64_t> modifiedTime);

private:
    void closeTarget();

    std::string downloadDir_;
    int target_ = -1;
};

} // namespace tessaport
