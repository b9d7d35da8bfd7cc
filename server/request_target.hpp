#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaport {

// The path and decoded query of an origin-form request target ("/a/b?x=1").
struct RequestTarget {
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;

    // None for a target that is not origin-form or has a broken escape.
    static std::optional<RequestTarget> parse(std::string_view target);
    // The first value of `name`, if present.
    std::optional<std::string_view> queryValue(std::string_view name) const;
};

} // namespace tessaport
