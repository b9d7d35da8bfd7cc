#pragma once

#include <cstddef>
#include <string_view>

namespace tessaport {

// A code is six ASCII digits.
inline constexpr std::size_t codeLength = 6;

// Exactly codeLength ASCII digits.
bool isWellFormedCode(std::string_view text);

} // namespace tessaport
