/*
 * Converts between UTF-8 text and std::filesystem::path, through char8_t strings on Windows, which
 * the library reads as UTF-8, and with the bytes unchanged elsewhere.
 */
#include "transfer/path_text.hpp"

namespace tessaport {

std::filesystem::path pathFromUtf8(std::string_view text)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(std::string(text));
#endif
}

std::string pathToUtf8(const std::filesystem::path& path)
{
#ifdef _WIN32
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

} // namespace tessaport
