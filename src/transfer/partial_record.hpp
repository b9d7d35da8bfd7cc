#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessaport {

// What a partial file (item id + ".tessaport") is a prefix of: the announced size and, when
// the sender gave one, its "modifiedTime". It lives in an extended attribute of the partial
// file itself, so the download folder holds nothing besides the items.
struct PartialRecord {
    std::int64_t size = 0;
    std::optional<std::int64_t> modifiedTime;
};

// Whether the partial file may be continued as a prefix of the announced item: its record
// holds the same size and, when both sides have a time, the same time. A partial without a
// record (an older program, a file system without extended attributes) may be continued; one
// whose record cannot be read may not.
bool mayContinuePartial(const std::filesystem::path& partial, const PartialRecord& announced);

// Both give false when the file system keeps no extended attributes or refuses them; the
// partial then goes on without a record.
bool writePartialRecord(const std::filesystem::path& partial, const PartialRecord& record);
bool removePartialRecord(const std::filesystem::path& partial);

} // namespace tessaport
