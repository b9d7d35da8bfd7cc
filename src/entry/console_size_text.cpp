#include "entry/console_size_text.hpp"

#include <string>

namespace tessaport {
namespace {

constexpr std::int64_t kilobyte = 1024;
constexpr std::int64_t megabyte = kilobyte * 1024;
constexpr std::int64_t gigabyte = megabyte * 1024;

// `bytes` / `unit` in steps of 1 / `scale`, halves rounded up, written with
// `decimals` digits after the point. Integer arithmetic keeps the result exact
// and free of the locale; splitting off the whole units keeps it from overflowing.
std::string fixedPoint(std::int64_t bytes, std::int64_t unit, std::int64_t scale, int decimals)
{
    const std::int64_t whole = bytes / unit;
    const std::int64_t rest = bytes % unit;
    const std::int64_t steps = whole * scale + (rest * scale + unit / 2) / unit;
    std::string fraction = std::to_string(steps % scale);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    return std::to_string(steps / scale) + "." + fraction;
}

} // namespace

std::string consoleSizeText(std::int64_t bytes)
{
    if (bytes < kilobyte) {
        return std::to_string(bytes) + " B";
    }
    if (bytes < megabyte) {
        return std::to_string((bytes + kilobyte / 2) / kilobyte) + " KB";
    }
    if (bytes < gigabyte) {
        return fixedPoint(bytes, megabyte, 10, 1) + " MB";
    }
    return fixedPoint(bytes, gigabyte, 100, 2) + " GB";
}

} // namespace tessaport
