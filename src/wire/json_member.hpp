#pragma once

#include "common/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

// Reading members of JSON that came from outside: a value of the wrong shape
// reads as absent instead of throwing.

// The member, or nullptr when the value is not an object or lacks it.
const Json* jsonMember(const Json& object, std::string_view name);
// The member when it is a text.
std::optional<std::string> stringMember(const Json& object, std::string_view name);

} // namespace tessaport
