#include "transfer/partial_record.hpp"

#include "transfer/task_model.hpp"

#include <cerrno>
#include <string>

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

enum class Stored { none, unreadable, read };

#if defined(__linux__) || defined(__APPLE__)

bool noAttributeHere(int error)
{
#ifdef __APPLE__
    return error == ENOATTR || error == ENOTSUP;
#else
    return error == ENODATA || error == ENOTSUP;
#endif
}

Stored readAttribute(const std::filesystem::path& file, std::string& value)
{
    value.resize(longestRecord);
#ifdef __APPLE__
    const ssize_t length = ::getxattr(file.c_str(), recordAttribute, value.data(), value.size(), 0, 0);
#else
    const ssize_t length = ::getxattr(file.c_str(), recordAttribute, value.data(), value.size());
#endif
    if (length < 0) {
        return noAttributeHere(errno) ? Stored::none : Stored::unreadable;
    }
    value.resize(static_cast<std::size_t>(length));
    return Stored::read;
}

bool writeAttribute(const std::filesystem::path& file, const std::string& value)
{
#ifdef __APPLE__
    return ::setxattr(file.c_str(), recordAttribute, value.data(), value.size(), 0, 0) == 0;
#else
    return ::setxattr(file.c_str(), recordAttribute, value.data(), value.size(), 0) == 0;
#endif
}

bool removeAttribute(const std::filesystem::path& file)
{
#ifdef __APPLE__
    const int result = ::removexattr(file.c_str(), recordAttribute, 0);
#else
    const int result = ::removexattr(file.c_str(), recordAttribute);
#endif
    return result == 0 || noAttributeHere(errno);
}

#else

// No extended attributes here: every partial is one without a record.
Stored readAttribute(const std::filesystem::path&, std::string&)
{
    return Stored::none;
}
bool writeAttribute(const std::filesystem::path&, const std::string&)
{
    return false;
}
bool removeAttribute(const std::filesystem::path&)
{
    return true;
}

#endif

std::optional<PartialRecord> parseRecord(const std::string& text)
{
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
        if (!time->is_number_integer()) {
            return std::nullopt;
        }
        record.modifiedTime = time->get<std::int64_t>();
    }
    return record;
}

} // namespace

bool mayContinuePartial(const std::filesystem::path& partial, const PartialRecord& announced)
{
    std::string text;
    switch (readAttribute(partial, text)) {
    case Stored::none:
        return true;
    case Stored::unreadable:
        return false;
    case Stored::read:
        break;
    }
    const auto recorded = parseRecord(text);
    if (!recorded || recorded->size != announced.size) {
        return false;
    }
    // A sender that gives no time cannot tell versions apart by it.
    return !recorded->modifiedTime || !announced.modifiedTime || *recorded->modifiedTime == *announced.modifiedTime;
}

bool writePartialRecord(const std::filesystem::path& partial, const PartialRecord& record)
{
    Json json = Json::object();
    json[sizeKey] = record.size;
    if (record.modifiedTime) {
        json[modifiedTimeKey] = *record.modifiedTime;
    }
    return writeAttribute(partial, json.dump());
}

bool removePartialRecord(const std::filesystem::path& partial)
{
    return removeAttribute(partial);
}

} // namespace tessaport
