#include "entry/terminal_qr_code.hpp"

#include <string_view>

namespace tessaport {

namespace {

// Black foreground on white background from the 256-colour cube, which
// themes leave alone, unlike the 16 named colours.
constexpr std::string_view blackOnWhite = "\033[38;5;16;48;5;231m";
constexpr std::string_view plainColours = "\033[m";

// The upper and lower module of a cell, dark as the foreground.
constexpr std::string_view halfBlocks[2][2] = {{" ", "\u2584"}, {"\u2580", "\u2588"}};

} // namespace

int terminalQrWidth(const QrModules& modules)
{
    return static_cast<int>(modules.size()) + 2 * terminalQrQuietZone;
}

std::vector<std::string> terminalQrLines(const QrModules& modules)
{
    const int size = static_cast<int>(modules.size());
    const int width = terminalQrWidth(modules);
    const auto dark = [&](int row, int column) {
        row -= terminalQrQuietZone;
        column -= terminalQrQuietZone;
        return row >= 0 && row < size && column >= 0 && column < size &&
            modules[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    };
    std::vector<std::string> lines;
    // An odd height leaves the last line's lower half light.
    for (int row = 0; row < width; row += 2) {
        std::string line(blackOnWhite);
        for (int column = 0; column < width; ++column) {
            line += halfBlocks[dark(row, column)][dark(row + 1, column)];
        }
        line += plainColours;
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace tessaport
