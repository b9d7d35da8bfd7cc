/*
 * Turns the JSON fields of data channel commands into typed values and back. The command's name
 * selects one reader, which fills only the member belonging to that command; fields that cannot be
 * used leave it absent while the name stays, so the receiver still learns which command came.
 * Sizes, positions and part numbers all go through readCount, which refuses negative, fractional
 * and too large numbers in one place.
 */
#include "wire/data_channel_command.hpp"

#include "wire/hex_text.hpp"

#include <limits>

namespace tessaport {
namespace {

// A JSON integer that fits a non-negative int64; floats, texts and anything
// beyond the range give nullopt.
std::optional<std::int64_t> readCount(const Json& value)
{
    // Has to be tested first, because is_number_integer is true for unsigned values too. Read as
    // int64, 2^63 would turn negative instead of being refused for its size.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < 0) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

// A missing key gives the default; a present one must be a valid count.
std::optional<std::int64_t> readCountOr(const Json& fields, std::string_view key, std::int64_t fallback)
{
    auto found = fields.find(key);
    // A key that is present with null is not missing: it goes to readCount and gives nullopt, not
    // the default.
    return found == fields.end() ? std::optional{fallback} : readCount(*found);
}

std::optional<ItemListEntry> readEntry(const Json& entry)
{
    if (!entry.is_object()) return std::nullopt;
    auto id = entry.find(entryIdMember);
    auto size = entry.find(entrySizeMember);
    // The order of the tests matters: the iterator is checked before it is followed, and the type
    // before get_ref, which throws for anything but a string.
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>().empty() || size == entry.end())
        return std::nullopt;
    auto count = readCount(*size);
    if (!count || *count > itemSizeLimit) return std::nullopt;
    ItemListEntry result{id->get<std::string>(), *count, Json::object()};
    // Members other than id and size are kept as they came, including ones unknown here.
    for (const auto& item : entry.items()) {
        if (!isEntryMember(item.key())) result.attributes[item.key()] = item.value();
    }
    return result;
}

} // namespace

DataChannelCommand readDataChannelCommand(std::string name, const Json& fields)
{
    DataChannelCommand command{.name = std::move(name)};
    // From here on the name is read from the command, since the parameter has been moved from.
    if (command.name == commandDataList) {
        command.itemList = readItemListPart(fields);
    } else if (command.name == commandRequestData) {
        command.request = readDataRequest(fields);
    } else if (command.name == commandChecksum) {
        command.checksum = readChecksum(fields);
    } else if (command.name == commandConfirm) {
        // find gives end for JSON that is not an object, so such fields simply leave the proof
        // absent.
        if (auto proof = fields.find(proofMember); proof != fields.end() && proof->is_string()) {
            command.proof = proof->get<std::string>();
        }
    }
    return command;
}

DataChannelCommand readDataChannelCommand(TypedMessage message)
{
    if (message.cut) {
        // The fields are not read at all, because with values left out they could pass as a
        // complete list or request.
        return DataChannelCommand{.name = std::move(message.type)};
    }
    return readDataChannelCommand(std::move(message.type), message.fields);
}

bool isEntryMember(std::string_view name)
{
    return name == entryIdMember || name == entrySizeMember;
}

std::optional<ItemListPart> readItemListPart(const Json& fields)
{
    if (!fields.is_object()) return std::nullopt;
    // Parts count from 0, and a list without these members is part 0 of 1. Of three parts, 2 is
    // the last and 3 is refused. The count may reach 2,000,000 / 100 = 20,000.
    auto part = readCountOr(fields, itemListPartMember, 0);
    auto partCount = readCountOr(fields, itemListPartCountMember, 1);
    if (!part || !partCount || *partCount < 1 || *part >= *partCount || *partCount > itemListPartsLimit)
        return std::nullopt;
    ItemListPart read{*part, *partCount, {}};
    if (auto checksums = fields.find(itemListChecksumsMember); checksums != fields.end()) {
        // Another algorithm's name or a value of another type means no checksums; it does not make
        // the list unusable.
        read.checksums = *checksums == checksumsSha256;
    }
    if (auto data = fields.find(itemListDataMember); data != fields.end()) {
        // A missing member gives a part without entries, but one that is not an array refuses the
        // part. The size is limited before reserve, so a peer cannot make it allocate for more
        // entries than that.
        if (!data->is_array() || data->size() > static_cast<std::size_t>(itemListEntriesLimit)) return std::nullopt;
        read.entries.reserve(data->size());
        for (const auto& item : *data) {
            auto entry = readEntry(item);
            // One bad entry refuses the whole part, so the caller never gets a list with silent
            // gaps.
            if (!entry) return std::nullopt;
            read.entries.push_back(std::move(*entry));
        }
    }
    return read;
}

Json checksumFields(const ItemChecksum& checksum)
{
    Json fields = Json::object();
    fields[std::string(entryIdMember)] = checksum.id;
    // Without a digest only the id is written, which readChecksum reads back as an absent hash.
    if (checksum.sha256) {
        fields[std::string(checksumSha256Member)] = lowerHex(checksum.sha256->data(), checksum.sha256->size());
    }
    return fields;
}

std::optional<ItemChecksum> readChecksum(const Json& fields)
{
    if (!fields.is_object()) return std::nullopt;
    auto id = fields.find(entryIdMember);
    if (id == fields.end() || !id->is_string()) return std::nullopt;
    ItemChecksum checksum{id->get<std::string>(), std::nullopt};
    auto hex = fields.find(checksumSha256Member);
    // Once the id is known, each failure below returns the checksum without a hash, so the
    // receiver still learns which item it concerns.
    if (hex == fields.end() || !hex->is_string()) return checksum;
    const auto& text = hex->get_ref<const std::string&>();
    // Two hex digits for each of the 32 bytes, so 64 characters; the check also keeps the indexes
    // in the loop within the text.
    if (text.size() != 2 * std::tuple_size_v<Sha256Digest>) return checksum;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Filled apart from the result and stored only when complete, so a bad digit near the end
    // leaves no partial hash behind.
    Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return checksum;
        // The first digit is the high half of the byte: "a7" gives 10 << 4 | 7 = 167.
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    checksum.sha256 = digest;
    return checksum;
}

Json dataRequestFields(const DataRequest& request)
{
    Json fields = Json::object();
    fields[std::string(entryIdMember)] = request.id;
    fields[std::string(requestStartMember)] = request.startpos;
    return fields;
}

std::optional<DataRequest> readDataRequest(const Json& fields)
{
    if (!fields.is_object()) return std::nullopt;
    auto id = fields.find(entryIdMember);
    auto startpos = fields.find(requestStartMember);
    // The start position has no default: a request for the whole item has to say 0.
    if (id == fields.end() || !id->is_string() || startpos == fields.end()) return std::nullopt;
    auto position = readCount(*startpos);
    if (!position) return std::nullopt;
    return DataRequest{id->get<std::string>(), *position};
}

} // namespace tessaport
