/*
 * Checks the text consoleSizeText gives for a byte count, from 0 to the largest 64-bit value, and
 * that the global locale does not change it. A table covers the unit limits and the rounding, and
 * a separate test installs a locale with other separators.
 */
#include "entry/console_size_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <locale>
#include <string>

namespace tessaport {
namespace {

struct SizeCase {
    std::int64_t bytes;
    std::string text;
};

class ConsoleSizeTextTest : public testing::TestWithParam<SizeCase> {};

TEST_P(ConsoleSizeTextTest, RendersTheByteCount)
{
    EXPECT_EQ(consoleSizeText(GetParam().bytes), GetParam().text);
}

// The unit is chosen from the exact byte count before rounding, which is why 1048575 reads 1024 KB
// and not 1.0 MB. KB has no decimals, MB one and GB two. GB is the last unit, so larger counts
// just grow: the maximum, 2^63 - 1, rounds to 2^33 GB.
INSTANTIATE_TEST_SUITE_P(Ranges, ConsoleSizeTextTest,
                         testing::Values(SizeCase{0, "0 B"}, SizeCase{1023, "1023 B"}, SizeCase{1024, "1 KB"},
                                         SizeCase{1535, "1 KB"}, SizeCase{1536, "2 KB"}, // a half rounds up
                                         SizeCase{1048575, "1024 KB"}, // still below one megabyte
                                         SizeCase{1048576, "1.0 MB"}, SizeCase{1572864, "1.5 MB"},
                                         SizeCase{1310720, "1.3 MB"}, // 1.25 MB: the half rounds up
                                         SizeCase{1310719, "1.2 MB"}, SizeCase{1073741823, "1024.0 MB"},
                                         SizeCase{1073741824, "1.00 GB"},
                                         SizeCase{1207959552, "1.13 GB"}, // 1.125 GB: the half rounds up
                                         SizeCase{1080033280, "1.01 GB"}, // a leading zero after the point
                                         SizeCase{1099511627776, "1024.00 GB"},
                                         SizeCase{std::numeric_limits<std::int64_t>::max(), "8589934592.00 GB"}));

// With these separators a locale-aware stream would write 1024.00 as 1.024,00.
struct CommaDecimalPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(ConsoleSizeTextLocaleTest, KeepsTheFullStopUnderAnotherLocale)
{
    // The locale object takes ownership of the facet, so nothing here deletes it. The first size
    // would reveal a foreign decimal point, the second also digit grouping, as it has four digits
    // before the point.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimalPoint));
    const std::string megabytes = consoleSizeText(1572864);
    const std::string gigabytes = consoleSizeText(1099511627776);
    // The global locale is shared by the whole process, so it is put back before the checks run.
    std::locale::global(previous);

    EXPECT_EQ(megabytes, "1.5 MB");
    EXPECT_EQ(gigabytes, "1024.00 GB");
}

} // namespace
} // namespace tessaport
