/*
 * Keeps a small JSON record in an extended attribute of a partial file and decides from it whether
 * the file may be continued. Writing goes from PartialRecord through JSON text to writeAttribute;
 * reading comes back through readAttribute and parseRecord. The path overloads open the file, run
 * the descriptor overload and close it again. Platform differences stay in the attribute helpers;
 * where the platform has no such calls, reads find no record and writes fail.
 */
#include "transfer/partial_record.hpp"

#include "transfer/task_model.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__) || defined(__APPLE__)
#include <sys/types.h>
#include <sys/xattr.h>
#endif

namespace tessaport {
namespace {

constexpr const char* recordAttribute = "user.tessaport.partial_of";
constexpr const char* sizeKey = "size";
constexpr const char* modifiedTimeKey = "modifiedTime";
// A record is a few dozen bytes; anything much longer was not written by us.
constexpr std::size_t longestRecord = 256;

#if defined(__linux__) || defined(__APPLE__)

// Tells the ordinary case, no such attribute or a file system that keeps none, from a real failure
// such as an I/O error.
bool noAttributeHere(int error)
{
#ifdef __APPLE__
    return error == ENOATTR || error == ENOTSUP;
#else
    return error == ENODATA || error == ENOTSUP;
#endif
}

StoredRecord::Kind readAttribute(int descriptor, std::string& value)
{
    // The buffer is also the limit: a longer attribute makes the call fail with ERANGE, which ends
    // as unreadable, not as none.
    value.resize(longestRecord);
#ifdef __APPLE__
    const ssize_t length = ::fgetxattr(descriptor, recordAttribute, value.data(), value.size(), 0, 0);
#else
    const ssize_t length = ::fgetxattr(descriptor, recordAttribute, value.data(), value.size());
#endif
    if (length < 0) {
        return noAttributeHere(errno) ? StoredRecord::none : StoredRecord::unreadable;
    }
    // Cut to the bytes received, or the parser would see the zero padding after the record.
    value.resize(static_cast<std::size_t>(length));
    return StoredRecord::read;
}

bool writeAttribute(int descriptor, const std::string& value)
{
#ifdef __APPLE__
    return ::fsetxattr(descriptor, recordAttribute, value.data(), value.size(), 0, 0) == 0;
#else
    return ::fsetxattr(descriptor, recordAttribute, value.data(), value.size(), 0) == 0;
#endif
}

bool removeAttribute(int descriptor)
{
#ifdef __APPLE__
    const int result = ::fremovexattr(descriptor, recordAttribute, 0);
#else
    const int result = ::fremovexattr(descriptor, recordAttribute);
#endif
    return result == 0 || noAttributeHere(errno);
}

#else

// No extended attributes here: every partial is one without a record.
StoredRecord::Kind readAttribute(int, std::string&)
{
    return StoredRecord::none;
}
bool writeAttribute(int, const std::string&)
{
    return false;
}
bool removeAttribute(int)
{
    return true;
}

#endif

std::optional<PartialRecord> parseRecord(const std::string& text)
{
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends in nullopt.
    const Json json = Json::parse(text, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    auto size = json.find(sizeKey);
    if (size == json.end() || !size->is_number_integer()) {
        return std::nullopt;
    }
    PartialRecord record{size->get<std::int64_t>(), std::nullopt};
    if (auto time = json.find(modifiedTimeKey); time != json.end()) {
        // A time that is present but no integer spoils the whole record; dropping just the time
        // would let continuesAs match on size alone.
        if (!time->is_number_integer()) {
            return std::nullopt;
        }
        record.modifiedTime = time->get<std::int64_t>();
    }
    return record;
}

// Opened for the path overloads: a link at the path is not followed.
int openWithoutFollowing(const std::filesystem::path& file)
{
    return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// The decltype only names the result type of use; nothing is called there. The caller chooses in
// failed what a file that cannot be opened gives.
template <class Use> auto withOpened(const std::filesystem::path& file, Use use, decltype(use(0)) failed)
{
    const int descriptor = openWithoutFollowing(file);
    if (descriptor < 0) {
        return failed;
    }
    auto result = use(descriptor);
    ::close(descriptor);
    return result;
}

} // namespace

StoredRecord readPartialRecord(int descriptor)
{
    std::string text;
    const auto kind = readAttribute(descriptor, text);
    if (kind != StoredRecord::read) {
        return {kind, {}};
    }
    const auto recorded = parseRecord(text);
    if (!recorded) {
        return {StoredRecord::unreadable, {}};
    }
    return {StoredRecord::read, *recorded};
}

bool writePartialRecord(int descriptor, const PartialRecord& record)
{
    Json json = Json::object();
    json[sizeKey] = record.size;
    // Left out rather than written as null, since parseRecord refuses a time that is no integer. A
    // size of 5000 without a time is stored as {"size":5000}.
    if (record.modifiedTime) {
        json[modifiedTimeKey] = *record.modifiedTime;
    }
    return writeAttribute(descriptor, json.dump());
}

bool removePartialRecord(int descriptor)
{
    return removeAttribute(descriptor);
}

StoredRecord readPartialRecord(const std::filesystem::path& partial)
{
    return withOpened(
        partial, [](int descriptor) { return readPartialRecord(descriptor); }, StoredRecord{});
}

bool writePartialRecord(const std::filesystem::path& partial, const PartialRecord& record)
{
    return withOpened(
        partial, [&](int descriptor) { return writePartialRecord(descriptor, record); }, false);
}

bool removePartialRecord(const std::filesystem::path& partial)
{
    return withOpened(
        partial, [](int descriptor) { return removePartialRecord(descriptor); }, false);
}

// With size 100 and time 5 recorded, an announced size 100 without a time continues, 100 with time
// 6 does not, and 90 does not whatever its time.
bool continuesAs(const PartialRecord& recorded, const PartialRecord& announced)
{
    // A sender that gives no time cannot tell versions apart by it.
    return recorded.size == announced.size &&
        (!recorded.modifiedTime || !announced.modifiedTime || *recorded.modifiedTime == *announced.modifiedTime);
}

} // namespace tessaport
