#pragma once

#include "transfer/task_model.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaport {

// The messages two engines exchange over the data channel: commands as JSON text,
// data parts and position acknowledgements as binary messages.

inline constexpr std::string_view commandDataList = "data_list";
inline constexpr std::string_view commandRequestData = "request_data";
inline constexpr std::string_view commandFinished = "finished";
inline constexpr std::string_view commandCancel = "cancel";
inline constexpr std::string_view commandError = "error";
inline constexpr std::size_t itemListPartEntries = 100;

// The fields of each "data_list" message to send, in order (one, or ceil(n/100) parts).
std::vector<Json> buildItemList(const ItemSizes& sizes, const ItemAttributes& attributes);

enum class ItemListOutcome { incomplete, complete, invalid };
// Takes one received "data_list" (its fields) into the receiver's maps; part 0 empties
// them first. An invalid message leaves both maps untouched.
ItemListOutcome takeItemList(const Json& fields, ItemSizes& sizes, ItemAttributes& attributes);

struct DataRequest {
    std::string id;
    std::int64_t startpos = 0;
};
// nullopt: drop the request.
std::optional<DataRequest> readDataRequest(const Json& fields);

Bytes encodeDataPart(std::int64_t position, const std::uint8_t* payload, std::size_t size);
// Acknowledgement, 8 bytes big-endian.
Bytes encodePosition(std::int64_t position);
// First 8 bytes as a big-endian position; nullopt when shorter than 8 bytes or not a valid
// non-negative signed 64-bit value.
std::optional<std::int64_t> readPosition(const std::uint8_t* message, std::size_t size);

} // namespace tessaport
