/*
 * Looks members up by name and tests the shape before each access. jsonMember returns a pointer
 * into the caller's JSON, usable only while that JSON lives unchanged, whereas stringMember copies
 * the text out.
 */
#include "wire/json_member.hpp"

namespace tessaport {

const Json* jsonMember(const Json& object, std::string_view name)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const Json& object, std::string_view name)
{
    const Json* member = jsonMember(object, name);
    if (member == nullptr || !member->is_string()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

} // namespace tessaport
