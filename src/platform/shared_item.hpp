#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {

enum class SharedItemKind { text, link, image, video, file, other };

// One item another application shared into this one. Only the value and the
// kind are used; the preview and the length come along from the share sheet.
struct SharedItem {
    std::optional<std::string> value;
    std::optional<std::string> thumbnail;
    std::optional<std::int64_t> duration;
    SharedItemKind kind = SharedItemKind::other;
};

// The items of one share action, in the order the share sheet gave them.
using SharedBatch = std::vector<SharedItem>;

} // namespace tessaport
