#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>

namespace tessaport::fuzz {

// A folder of this process under the system's temporary folder, emptied for each input.
inline std::filesystem::path emptyScratchDir(const std::string& name)
{
    const auto dir =
        std::filesystem::temp_directory_path() / ("tessaport_fuzz_" + name + "_" + std::to_string(::getpid()));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace tessaport::fuzz
