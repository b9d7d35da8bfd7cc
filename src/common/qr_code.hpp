#pragma once

#include <string_view>
#include <vector>

namespace tessaport {

// A QR code's modules, row by row, true for a dark one; no quiet zone.
using QrModules = std::vector<std::vector<bool>>;

// The smallest QR code of `text`'s bytes at error correction level M (what a
// phone still reads off a glossy screen); empty when the text is too long.
QrModules qrModules(std::string_view text);

} // namespace tessaport
