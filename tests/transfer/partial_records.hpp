#pragma once

#include "transfer/partial_record.hpp"

#include <filesystem>
#include <fstream>

namespace tessaport::test {

// Whether the file system under `folder` keeps the records of partial files; without
// extended attributes every partial is one without a record.
inline bool keepsPartialRecords(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const auto probe = folder / "record-probe";
    std::ofstream(probe) << "probe";
    const bool kept = writePartialRecord(probe, PartialRecord{5, 1});
    std::filesystem::remove(probe);
    return kept;
}

} // namespace tessaport::test
