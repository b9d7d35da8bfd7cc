#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaport {

// Paths travel through the system as UTF-8 text; these convert at the file system's edge,
// where Windows would otherwise read narrow text in its ANSI code page.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

} // namespace tessaport
