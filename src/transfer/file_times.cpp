#include "transfer/file_times.hpp"

#include "transfer/path_text.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

namespace tessaport {
namespace {

using namespace std::chrono;

// Where the file clock's epoch lies on the system clock; the file clock may count from
// another epoch than 1970.
milliseconds fileEpochOnSystemClock()
{
    return duration_cast<milliseconds>(file_clock::to_sys(file_clock::time_point{}).time_since_epoch());
}

// The value comes from the peer: a time the file clock cannot hold is refused instead of
// overflowing on the way there.
void checkRepresentable(std::int64_t seconds)
{
    const auto fileEpochSeconds = duration_cast<std::chrono::seconds>(fileEpochOnSystemClock()).count();
    const auto reach = duration_cast<std::chrono::seconds>(file_clock::duration::max()).count() - 1;
    if (seconds < fileEpochSeconds - reach || seconds > fileEpochSeconds + reach) {
        throw std::runtime_error("Modification time out of range: " + std::to_string(seconds));
    }
}

} // namespace

std::int64_t modifiedTimeSeconds(const std::string& path)
{
    const auto sinceFileEpoch =
        duration_cast<milliseconds>(std::filesystem::last_write_time(pathFromUtf8(path)).time_since_epoch());
    // Milliseconds first, so that only the fraction of the sum is dropped.
    return (sinceFileEpoch + fileEpochOnSystemClock()).count() / 1000;
}

void setModifiedTimeSeconds(const std::string& path, std::int64_t seconds)
{
    checkRepresentable(seconds);
    const auto fileEpoch = fileEpochOnSystemClock();
    const auto sinceFileEpoch = duration_cast<file_clock::duration>(std::chrono::seconds(seconds) - fileEpoch);
    std::filesystem::last_write_time(pathFromUtf8(path), file_clock::time_point(sinceFileEpoch));
}

void setModifiedTimeSeconds(int descriptor, std::int64_t seconds)
{
    checkRepresentable(seconds);
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT; // the access time stays
    times[1].tv_sec = static_cast<time_t>(seconds);
    if (::futimens(descriptor, times) != 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot set the modification time");
    }
}

} // namespace tessaport
