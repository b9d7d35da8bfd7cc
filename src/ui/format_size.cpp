#include "ui/format_size.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace tessaport {

namespace {

constexpr PrecisionValue precisionInUse = PrecisionValue::Two;
constexpr std::string_view parseFailurePrefix = "Can not parse the size parameter: ";
constexpr std::array<std::string_view, 9> unitTexts{" B", " KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
// 1024^7 does not fit a signed 64-bit count: EB is the largest unit reached.
constexpr int largestReachableUnit = 6;

// Halves round away from zero; printf alone would round an exact half to even.
// to_chars ignores the C locale, which Qt sets from the environment: the
// decimal point stays a point under comma-decimal locales.
std::string withDecimals(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale;
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed, decimals);
    return std::string(text, written.ptr);
}

} // namespace

std::string formatSize(std::int64_t bytes)
{
    if (bytes < 1024) {
        return std::to_string(bytes) + std::string(unitTexts[0]);
    }
    int unit = 1;
    while (unit < largestReachableUnit && bytes >> (10 * (unit + 1)) > 0) {
        ++unit;
    }
    const double value = static_cast<double>(bytes) / std::ldexp(1.0, 10 * unit);
    return withDecimals(value, static_cast<int>(precisionInUse)) +
        std::string(unitTexts[static_cast<std::size_t>(unit)]);
}

std::string formatSize(std::string_view bytesText)
{
    std::int64_t bytes = 0;
    const char* end = bytesText.data() + bytesText.size();
    auto [stop, failure] = std::from_chars(bytesText.data(), end, bytes);
    if (failure == std::errc::result_out_of_range) {
        throw std::invalid_argument(std::string(parseFailurePrefix) + "out of range: " + std::string(bytesText));
    }
    if (failure != std::errc() || stop != end) {
        throw std::invalid_argument(std::string(parseFailurePrefix) +
                                    "not a decimal integer: " + std::string(bytesText));
    }
    return formatSize(bytes);
}

} // namespace tessaport
