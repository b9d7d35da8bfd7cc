#pragma once

#include "common/qr_code.hpp"

#include <string>
#include <vector>

namespace tessaport {

// Light modules around the code; fewer than the standard four, which phones
// do without, so that the code takes fewer lines.
inline constexpr int terminalQrQuietZone = 2;

// `modules` as lines for a terminal that takes ANSI colours, quiet zone
// included: two module rows per line in half blocks, black on white set
// explicitly, so that a dark theme does not invert the code. Each line
// starts its colours and ends with a reset.
std::vector<std::string> terminalQrLines(const QrModules& modules);

// How many columns the lines of `modules` take.
int terminalQrWidth(const QrModules& modules);

} // namespace tessaport
