// The QR code the sender prints on a terminal, read back the way a camera
// would: the lines turned into an image and decoded by zbarimg.

#include "entry/terminal_qr_code.hpp"

#include "child_process.hpp"
#include "program_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view blackOnWhite = "\033[38;5;16;48;5;231m";
constexpr std::string_view resetColor = "\033[m";
constexpr int pixelsPerModule = 4;

// The decoder of Debian's zbar-tools, found on PATH; empty when missing.
std::string zbarimgProgram()
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / "zbarimg";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

// Each cell of `lines` as its two modules, true for the (black) foreground;
// a failure for anything but the four half blocks between the colours.
std::vector<std::vector<bool>> modulesShown(const std::vector<std::string>& lines)
{
    const std::vector<std::pair<std::string_view, std::pair<bool, bool>>> cells = {
        {" ", {false, false}}, {"\u2580", {true, false}}, {"\u2584", {false, true}}, {"\u2588", {true, true}}};
    std::vector<std::vector<bool>> rows;
    for (const auto& line : lines) {
        std::string_view rest(line);
        EXPECT_TRUE(rest.starts_with(blackOnWhite) && rest.ends_with(resetColor)) << line;
        rest.remove_prefix(std::min(rest.size(), blackOnWhite.size()));
        rest.remove_suffix(std::min(rest.size(), resetColor.size()));
        std::vector<bool> upper;
        std::vector<bool> lower;
        while (!rest.empty()) {
            const auto cell =
                std::find_if(cells.begin(), cells.end(), [&](const auto& c) { return rest.starts_with(c.first); });
            if (cell == cells.end()) {
                ADD_FAILURE() << "not a half block in: " << line;
                return {};
            }
            upper.push_back(cell->second.first);
            lower.push_back(cell->second.second);
            rest.remove_prefix(cell->first.size());
        }
        rows.push_back(std::move(upper));
        rows.push_back(std::move(lower));
    }
    return rows;
}

// A plain PBM (black is 1), each module a square of pixels.
void writeImage(const fs::path& file, const std::vector<std::vector<bool>>& rows)
{
    const std::size_t width = rows.empty() ? 0 : rows.front().size();
    std::ofstream out(file);
    out << "P1\n" << width * pixelsPerModule << ' ' << rows.size() * pixelsPerModule << '\n';
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), width);
        for (int repeat = 0; repeat < pixelsPerModule; ++repeat) {
            for (const bool dark : row) {
                for (int pixel = 0; pixel < pixelsPerModule; ++pixel) {
                    out << (dark ? "1 " : "0 ");
                }
            }
            out << '\n';
        }
    }
}

TEST(TerminalQrCode, APhoneReadsTheAddressBackExactly)
{
    const std::string zbarimg = zbarimgProgram();
    ASSERT_FALSE(zbarimg.empty()) << "zbarimg is missing: install zbar-tools (scripts/install-deps)";
    const fs::path folder = fs::temp_directory_path() / ("tessaport-qr-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    for (const std::string url : {
             "http://192.168.1.5:40123/#123456",
             "http://10.0.0.2:8/#000001",
             "http://[2001:db8:85a3:1234:5678:8a2e:370:7334]:65535/#987654",
         }) {
        const QrModules modules = qrModules(url);
        ASSERT_FALSE(modules.empty()) << url;
        const auto lines = terminalQrLines(modules);
        const auto shown = modulesShown(lines);
        ASSERT_EQ(shown.size(), lines.size() * 2) << url;
        // The quiet zone and the code, each row as wide as the code is high.
        ASSERT_EQ(shown.front().size(), static_cast<std::size_t>(terminalQrWidth(modules))) << url;
        EXPECT_EQ(terminalQrWidth(modules), static_cast<int>(modules.size()) + 2 * terminalQrQuietZone);

        const fs::path image = folder / "code.pbm";
        writeImage(image, shown);
        ChildProcess decoder(zbarimg, {"--raw", "-q", "--nodbus", image.string()}, {}, folder / "decoded.txt");
        EXPECT_EQ(decoder.waitForExit(30s), 0) << url;
        std::string decoded = decoder.output();
        if (decoded.ends_with('\n')) {
            decoded.pop_back();
        }
        EXPECT_EQ(decoded, url);
    }
    fs::remove_all(folder);
}

TEST(TerminalQrCode, ATextBeyondTheLargestCodeHasNone)
{
    EXPECT_TRUE(qrModules(std::string(4000, 'a')).empty());
}

} // namespace
} // namespace tessaport::test
