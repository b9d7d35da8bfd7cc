#include "transfer/protocol.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace tessaport {

namespace {

constexpr std::string_view dataKey = "data";
constexpr std::string_view partKey = "part";
constexpr std::string_view partSizeKey = "part_size";
constexpr std::string_view idKey = "id";
constexpr std::string_view sizeKey = "size";
constexpr std::string_view startposKey = "startpos";

constexpr std::size_t positionSize = 8;

bool isEntryKey(std::string_view key) { return key == idKey || key == sizeKey; }

// A JSON integer that fits a non-negative int64; floats, texts and anything
// beyond the range give nullopt.
std::optional<std::int64_t> readCount(const Json& value)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < 0)
            return std::nullopt;
        return number;
    }
    return std::nullopt;
}

// A missing key gives the default; a present one must be a valid count.
std::optional<std::int64_t> readCountOr(const Json& fields, std::string_view key, std::int64_t fallback)
{
    auto found = fields.find(key);
    return found == fields.end() ? std::optional{fallback} : readCount(*found);
}

struct ReceivedEntry {
    std::string id;
    std::int64_t size = 0;
    Json attributes;
};

std::optional<ReceivedEntry> readEntry(const Json& entry)
{
    if (!entry.is_object())
        return std::nullopt;
    auto id = entry.find(idKey);
    auto size = entry.find(sizeKey);
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
        size == entry.end())
        return std::nullopt;
    auto count = readCount(*size);
    if (!count)
        return std::nullopt;
    ReceivedEntry result{id->get<std::string>(), *count, Json::object()};
    for (const auto& item : entry.items()) {
        if (!isEntryKey(item.key()))
            result.attributes[item.key()] = item.value();
    }
    return result;
}

void putPosition(std::uint8_t* out, std::int64_t position)
{
    auto value = static_cast<std::uint64_t>(position);
    for (std::size_t i = 0; i < positionSize; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * (positionSize - 1 - i)));
}

} // namespace

std::vector<Json> buildItemList(const ItemSizes& sizes, const ItemAttributes& attributes)
{
    Json entries = Json::array();
    for (const auto& [id, size] : sizes) {
        Json entry = Json::object();
        entry[std::string(idKey)] = id;
        entry[std::string(sizeKey)] = size;
        if (const Json* extra = attributes.find(id); extra && extra->is_object()) {
            for (const auto& item : extra->items()) {
                // An attribute must not overwrite the entry's own id or size.
                if (!isEntryKey(item.key()))
                    entry[item.key()] = item.value();
            }
        }
        entries.push_back(std::move(entry));
    }

    std::vector<Json> messages;
    if (entries.size() <= itemListPartEntries) {
        Json fields = Json::object();
        fields[std::string(dataKey)] = std::move(entries);
        messages.push_back(std::move(fields));
        return messages;
    }

    const std::size_t partCount = (entries.size() + itemListPartEntries - 1) / itemListPartEntries;
    messages.reserve(partCount);
    for (std::size_t part = 0; part < partCount; ++part) {
        auto first = entries.begin() + static_cast<std::ptrdiff_t>(part * itemListPartEntries);
        auto last = entries.begin() + static_cast<std::ptrdiff_t>(
                                          std::min(entries.size(), (part + 1) * itemListPartEntries));
        Json fields = Json::object();
        fields[std::string(partKey)] = part;
        fields[std::string(partSizeKey)] = partCount;
        fields[std::string(dataKey)] = Json(first, last);
        messages.push_back(std::move(fields));
    }
    return messages;
}

ItemListOutcome takeItemList(const Json& fields, ItemSizes& sizes, ItemAttributes& attributes)
{
    if (!fields.is_object())
        return ItemListOutcome::invalid;
    auto part = readCountOr(fields, partKey, 0);
    auto partSize = readCountOr(fields, partSizeKey, 1);
    if (!part || !partSize || *partSize < 1 || *part >= *partSize)
        return ItemListOutcome::invalid;

    // Read the whole message before touching the maps, so that a bad one changes nothing.
    std::vector<ReceivedEntry> entries;
    if (auto data = fields.find(dataKey); data != fields.end()) {
        if (!data->is_array())
            return ItemListOutcome::invalid;
        entries.reserve(data->size());
        for (const auto& item : *data) {
            auto entry = readEntry(item);
            if (!entry)
                return ItemListOutcome::invalid;
            entries.push_back(std::move(*entry));
        }
    }

    if (*part == 0) {
        sizes.clear();
        attributes.clear();
    }
    for (auto& entry : entries) {
        sizes.set(entry.id, entry.size);
        if (!entry.attributes.empty())
            attributes.set(entry.id, std::move(entry.attributes));
    }
    return *part + 1 == *partSize ? ItemListOutcome::complete : ItemListOutcome::incomplete;
}

std::optional<DataRequest> readDataRequest(const Json& fields)
{
    if (!fields.is_object())
        return std::nullopt;
    auto id = fields.find(idKey);
    auto startpos = fields.find(startposKey);
    if (id == fields.end() || !id->is_string() || startpos == fields.end())
        return std::nullopt;
    auto position = readCount(*startpos);
    if (!position)
        return std::nullopt;
    return DataRequest{id->get<std::string>(), *position};
}

Bytes encodeDataPart(std::int64_t position, const std::uint8_t* payload, std::size_t size)
{
    // Sized by appending, so the payload's bytes are not first zero-filled.
    Bytes message;
    message.reserve(positionSize + size);
    message.resize(positionSize);
    putPosition(message.data(), position);
    if (size > 0)
        message.insert(message.end(), payload, payload + size);
    return message;
}

Bytes encodePosition(std::int64_t position)
{
    Bytes message(positionSize);
    putPosition(message.data(), position);
    return message;
}

std::optional<std::int64_t> readPosition(const std::uint8_t* message, std::size_t size)
{
    if (message == nullptr || size < positionSize)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < positionSize; ++i)
        value = (value << 8) | message[i];
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

} // namespace tessaport
