#include "wire/typed_message.hpp"

#include "wire/bounded_json.hpp"

namespace tessaport {

namespace {
constexpr std::string_view typeKey = "type";
}

std::string encodeTypedMessage(std::string_view type, const nlohmann::ordered_json& fields)
{
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message[std::string(typeKey)] = type;
    if (fields.is_object()) {
        for (const auto& item : fields.items()) {
            // The type is fixed by the caller, never by a field.
            if (item.key() != typeKey) message[item.key()] = item.value();
        }
    }
    // Replacing invalid UTF-8 keeps dump from throwing on a strange file name.
    return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<TypedMessage> decodeTypedMessage(std::string_view text)
{
    // The JSON reader stops at a NUL and would ignore whatever follows it.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    BoundedJson read = parseBoundedJson(text);
    Json& message = read.value;
    if (!message.is_object()) {
        return std::nullopt;
    }
    auto type = message.find(typeKey);
    if (type == message.end() || !type->is_string()) {
        return std::nullopt;
    }
    TypedMessage decoded{type->get<std::string>(), std::move(message), read.cut};
    decoded.fields.erase(std::string(typeKey));
    return decoded;
}

} // namespace tessaport
