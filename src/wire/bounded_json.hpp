#pragma once

#include "common/json.hpp"

#include <string_view>

namespace tessaport {

// How deep JSON from another process may nest; values deeper than this are left out. Our own
// messages nest four deep (an answer's ICE server list). Copying or writing out a value
// recurses once per level, so a value nested without bound could exhaust the stack.
inline constexpr int jsonDepthLimit = 32;

struct BoundedJson {
    Json value; // discarded when the text is not JSON
    bool cut = false; // values nested deeper than jsonDepthLimit were left out
};

// Reads `text` without building anything deeper than jsonDepthLimit: a deeply nested text
// costs no more memory or stack than a flat one. Never throws.
BoundedJson parseBoundedJson(std::string_view text);

} // namespace tessaport
