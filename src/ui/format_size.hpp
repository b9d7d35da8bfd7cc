#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaport {

// Number of decimals of a formatted size, by position.
enum class PrecisionValue { None, One, Two, Three, Four, Five, Six, Seven };

// A byte count as the window shows it: powers of 1024, two decimals from KB on
// ("1.50 KB"), plain bytes below 1024 ("1023 B").
std::string formatSize(std::int64_t bytes);
// The same for a count given as decimal text; throws std::invalid_argument with
// "Can not parse the size parameter: ..." when it is not one.
std::string formatSize(std::string_view bytesText);

} // namespace tessaport
