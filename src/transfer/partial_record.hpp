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

// What a partial file carries: no record (a file we did not make, or a file system without
// extended attributes), one that cannot be read, or a record.
struct StoredRecord {
    enum Kind { none, unreadable, read } kind = none;
    PartialRecord record;
};

// Of the file open at `descriptor`; nothing there follows a link.
StoredRecord readPartialRecord(int descriptor);
// Both give false when the file system keeps no extended attributes or refuses them.
bool writePartialRecord(int descriptor, const PartialRecord& record);
bool removePartialRecord(int descriptor);

// The same for the file at `partial`, a link there refused (read as no record).
StoredRecord readPartialRecord(const std::filesystem::path& partial);
bool writePartialRecord(const std::filesystem::path& partial, const PartialRecord& record);
bool removePartialRecord(const std::filesystem::path& partial);

// Whether a partial recorded as `recorded` may be continued as a prefix of the announced
// item: the same size and, when both sides have a time, the same time.
bool continuesAs(const PartialRecord& recorded, const PartialRecord& announced);

} // namespace tessaport
