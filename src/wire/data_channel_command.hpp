#pragma once

#include "common/json.hpp"
#include "wire/typed_message.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaport {

// The commands two engines exchange over the data channel, as JSON text
// (see typed_message.hpp for the framing).
inline constexpr std::string_view commandDataList = "data_list";
inline constexpr std::string_view commandRequestData = "request_data";
inline constexpr std::string_view commandFinished = "finished";
inline constexpr std::string_view commandCancel = "cancel";
inline constexpr std::string_view commandError = "error";
// The first command of each side when both sent a code share: the proof that
// it holds the code, bound to this channel. Nothing else goes before it.
inline constexpr std::string_view commandConfirm = "confirm";
// Asked of a peer that proved the code when another device proves it too; a
// peer that is still there answers "pong" at once.
inline constexpr std::string_view commandPing = "ping";
inline constexpr std::string_view commandPong = "pong";
// After the last part of each item it serves, a sender that announced checksums
// says what the item's bytes from 0 to its size hash to. Peers that do not know
// it ignore both the command and the list's member.
inline constexpr std::string_view commandChecksum = "checksum";

// A "data_list" of more entries is sent in parts of this many.
inline constexpr std::size_t itemListPartEntries = 100;

// Bounds on what a peer may announce, far above real use (a folder of 1,000,000 files
// passes); a list beyond them is unusable. A list of the most entries, sent in parts of
// itemListPartEntries, has the most parts.
inline constexpr std::int64_t itemListEntriesLimit = 2'000'000;
inline constexpr std::int64_t itemListPartsLimit =
    itemListEntriesLimit / static_cast<std::int64_t>(itemListPartEntries);
// Sizes, positions and the total of a list's sizes: up to 2^53 - 1, the largest integer that
// every JSON reader keeps exactly (8 PiB). Below it no sum of a size and a position overflows.
inline constexpr std::int64_t itemSizeLimit = (std::int64_t{1} << 53) - 1;

inline constexpr std::string_view itemListDataMember = "data";
inline constexpr std::string_view itemListPartMember = "part";
inline constexpr std::string_view itemListPartCountMember = "part_size";
inline constexpr std::string_view entryIdMember = "id";
inline constexpr std::string_view entrySizeMember = "size";
inline constexpr std::string_view entryModifiedTimeMember = "modifiedTime";
inline constexpr std::string_view requestStartMember = "startpos";
inline constexpr std::string_view proofMember = "proof";
inline constexpr std::string_view itemListChecksumsMember = "checksums";
inline constexpr std::string_view checksumsSha256 = "sha256";
inline constexpr std::string_view checksumSha256Member = "sha256";

using Sha256Digest = std::array<std::uint8_t, 32>;

// One entry of a "data_list": the item's id and size, and its other members
// as attributes (on the wire: "modifiedTime").
struct ItemListEntry {
    std::string id;
    std::int64_t size = 0;
    Json attributes; // an object
};

struct ItemListPart {
    std::int64_t part = 0;
    std::int64_t partCount = 1;
    std::vector<ItemListEntry> entries;
    // The sender follows each item with a "checksum".
    bool checksums = false;
};

struct DataRequest {
    std::string id;
    std::int64_t startpos = 0;
};

// What an item's bytes hash to; absent where the sender could not hash them.
struct ItemChecksum {
    std::string id;
    std::optional<Sha256Digest> sha256;
};

// A received command, read where it arrives: the fields of a "data_list" or
// a "request_data" are read into their type, absent when they cannot be used.
struct DataChannelCommand {
    std::string name;
    std::optional<ItemListPart> itemList;
    std::optional<DataRequest> request;
    // Of a "confirm".
    std::optional<std::string> proof;
    std::optional<ItemChecksum> checksum;
};

DataChannelCommand readDataChannelCommand(std::string name, const Json& fields);
// A message that was cut (nested too deep) gives no usable list, request or proof.
DataChannelCommand readDataChannelCommand(TypedMessage message);

bool isEntryMember(std::string_view name);
// nullopt for a list part that cannot be used: a part outside its count, more parts
// than itemListPartsLimit or entries than itemListEntriesLimit, an entry without a text id
// or a non-negative integer size up to itemSizeLimit.
std::optional<ItemListPart> readItemListPart(const Json& fields);

Json checksumFields(const ItemChecksum& checksum);
// nullopt without a text id; a "sha256" that is not 64 hex digits counts as absent.
std::optional<ItemChecksum> readChecksum(const Json& fields);

Json dataRequestFields(const DataRequest& request);
// nullopt: drop the request.
std::optional<DataRequest> readDataRequest(const Json& fields);

} // namespace tessaport
