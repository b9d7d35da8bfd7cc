#pragma once

// Small helpers of the tests that run the programs: file contents and output lines.

#include "transfer/byte_pattern.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tessaport::test {

// How long one run of a program may take before the test gives up on it.
inline constexpr std::chrono::seconds programLimit{120};

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string lastLine(std::string output)
{
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    const auto start = output.rfind('\n');
    return start == std::string::npos ? output : output.substr(start + 1);
}

} // namespace tessaport::test
