/*
 * Sets and reads a file's modification time in whole seconds since the Unix epoch. Each test gets
 * a fresh file and checks one rule: times survive a round trip, fractions are cut, and failures
 * throw. A refused time must also leave the earlier one in place.
 */
#include "transfer/file_times.hpp"

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace tessaport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class FileTimes : public testing::Test {
protected:
    test::ScratchFolder scratch;
    fs::path file = scratch.write("a.txt", "a");
};

TEST_F(FileTimes, SetTimeReadsBack)
{
    // The last value does not fit a signed 32-bit number.
    for (const std::int64_t seconds : {std::int64_t{0}, std::int64_t{1600000000}, std::int64_t{4102444800}}) {
        setModifiedTimeSeconds(file.string(), seconds);
        EXPECT_EQ(modifiedTimeSeconds(file.string()), seconds);
    }
}

TEST_F(FileTimes, FractionOfASecondIsDropped)
{
    // 999 milliseconds would round up to 1600000001, so this tells cutting from rounding.
    fs::last_write_time(file, file_clock::from_sys(sys_time<milliseconds>(milliseconds(1600000000999))));
    EXPECT_EQ(modifiedTimeSeconds(file.string()), 1600000000);
}

TEST_F(FileTimes, MissingFileThrows)
{
    const auto missing = (scratch / "missing").string();
    EXPECT_THROW(modifiedTimeSeconds(missing), std::runtime_error);
    EXPECT_THROW(setModifiedTimeSeconds(missing, 1600000000), std::runtime_error);
}

TEST_F(FileTimes, TimeBeyondTheFileClockIsRefusedAndLeavesTheFile)
{
    // Sets a known time first, so the final check can show that none of the refused calls changed
    // it.
    setModifiedTimeSeconds(file.string(), 1600000000);
    for (const auto seconds :
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), std::int64_t{1} << 40}) {
        EXPECT_THROW(setModifiedTimeSeconds(file.string(), seconds), std::runtime_error) << seconds;
    }
    EXPECT_EQ(modifiedTimeSeconds(file.string()), 1600000000);
}

} // namespace
} // namespace tessaport
