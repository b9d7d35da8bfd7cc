#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessaport {

// Turns a file's name or relative name into an item id: each byte that is not part of valid
// UTF-8 becomes U+FFFD, characters that some systems refuse in file names become "_" (on
// Windows a backslash first becomes "/"), a name ending in ".tessaport" (a receiver's partial
// files) gets "_" appended, and a name already taken in this item list gets
// "-N" before its extension, N = 1..100, where 100 is taken without a check. Only the list
// is consulted, never the disk.
std::string makeItemId(std::string_view name, const std::function<bool(const std::string&)>& isTaken);

// The extension of a path, from its last component only: the text from that component's
// last "." to its end, unless that "." is the component's first character; ".profile",
// "notes" and ".." have none. The path without it is its base.
std::string_view pathExtension(std::string_view path);

} // namespace tessaport
