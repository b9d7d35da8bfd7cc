#pragma once

#include <cstdint>
#include <string>

namespace tessaport {

// A byte count as the console shows it: "1023 B", "1024 KB", "1.5 MB", "1.00 GB".
// The decimal point is always a full stop, whatever the locale.
std::string consoleSizeText(std::int64_t bytes);

} // namespace tessaport
