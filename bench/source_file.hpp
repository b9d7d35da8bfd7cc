#pragma once

#include <cstdint>
#include <filesystem>

namespace tessaport::bench {

// Writes `bytes` of pseudo-random data (the same for every run) to `path`.
// Throws std::runtime_error when the file cannot be written.
void writeSourceFile(const std::filesystem::path& path, std::uint64_t bytes);

} // namespace tessaport::bench
