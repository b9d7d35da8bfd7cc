#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

// A JSON object whose "type" member names the message; the other members are
// its fields. Both the data channel's commands and signaling messages use it.
struct TypedMessage {
    std::string type;
    nlohmann::ordered_json fields; // an object, without "type"
    bool cut = false; // values nested deeper than jsonDepthLimit (bounded_json.hpp) were left out
};

// "type" first, then the fields in their order.
std::string encodeTypedMessage(std::string_view type, const nlohmann::ordered_json& fields);
// nullopt for text that is not a JSON object or whose "type" is not text; never throws.
// Values nested deeper than jsonDepthLimit are left out, and the message says so.
std::optional<TypedMessage> decodeTypedMessage(std::string_view text);

} // namespace tessaport
