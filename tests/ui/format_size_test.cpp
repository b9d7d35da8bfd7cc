/*
 * Checks the text that formatSize gives for a byte count, passed either as a number or as decimal
 * text. A table of counts covers the unit steps, rounding, a negative count and the largest 64-bit
 * value. Further tests cover text that must be rejected with an exception, and output under a
 * locale with a decimal comma, which is set for the whole process and put back at the end.
 */
#include "ui/format_size.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <string>

namespace tessaport::test {
namespace {

struct SizeCase {
    std::int64_t bytes;
    std::string text;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << std::to_string(c.bytes);
}

class FormatSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FormatSize, UsesPowersOf1024WithTwoDecimals)
{
    EXPECT_EQ(formatSize(GetParam().bytes), GetParam().text);
}

// Typed as 64-bit so that the products below are too; kib to the fourth power is already 2^40, too
// large for a 32-bit int.
constexpr std::int64_t kib = 1024;

INSTANTIATE_TEST_SUITE_P(Counts, FormatSize,
                         ::testing::Values(SizeCase{0, "0 B"}, SizeCase{1023, "1023 B"}, SizeCase{-5, "-5 B"},
                                           SizeCase{1024, "1.00 KB"}, SizeCase{1536, "1.50 KB"},
                                           // the unit comes from the count before rounding
                                           SizeCase{1048575, "1024.00 KB"}, SizeCase{1048576, "1.00 MB"},
                                           SizeCase{kib * kib * kib, "1.00 GB"},
                                           SizeCase{kib * kib * kib * kib, "1.00 TB"},
                                           SizeCase{kib * kib * kib * kib * kib * kib, "1.00 EB"},
                                           SizeCase{std::numeric_limits<std::int64_t>::max(), "8.00 EB"},
                                           // 1.125 KB: an exact half rounds away from zero
                                           SizeCase{1152, "1.13 KB"}));

TEST(FormatSizeText, ParsesDecimalCountsAndRejectsTheRest)
{
    EXPECT_EQ(formatSize(std::string_view("2048")), "2.00 KB");
    // In turn: nothing at all, trailing letters, a fraction, a leading space, and twenty digits,
    // which exceed the 64-bit maximum of about 9.2e18.
    for (std::string_view bad : {"", "12a", "1.5", " 7", "99999999999999999999"}) {
        try {
            formatSize(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const std::invalid_argument& failure) {
            // rfind from position 0 can match only at the start, so this tests the prefix and
            // leaves the rest of the message free.
            EXPECT_EQ(std::string(failure.what()).rfind("Can not parse the size parameter: ", 0), 0u) << failure.what();
        }
    }
}

// Qt takes the C library's numeric locale from the environment; a French
// desktop must still read "1.50 KB".
TEST(FormatSizeLocale, KeepsTheDecimalPointUnderACommaLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"), nullptr) << "locale fr_FR.UTF-8 missing (locales-all)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale in force does not use a decimal comma";
    EXPECT_EQ(formatSize(1536), "1.50 KB");
    EXPECT_EQ(formatSize(kib * kib * 3 / 2), "1.50 MB");
    std::setlocale(LC_NUMERIC, before.c_str());
}

} // namespace
} // namespace tessaport::test
