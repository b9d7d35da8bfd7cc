#pragma once

#include <cstdint>
#include <string>

namespace tessaport {

// Last-modification time in whole seconds since 1970-01-01 00:00 UTC (fraction dropped).
// Both throw std::runtime_error (std::filesystem::filesystem_error from the file system).
std::int64_t modifiedTimeSeconds(const std::string& path);
void setModifiedTimeSeconds(const std::string& path, std::int64_t seconds);
// The same for the file open at `descriptor`.
void setModifiedTimeSeconds(int descriptor, std::int64_t seconds);

} // namespace tessaport
