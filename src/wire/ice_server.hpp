#pragma once

#include "common/json.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaport {

// One entry of "iceservers": a STUN or TURN server for the WebRTC stack.
struct IceServer {
    // On the wire one text or a list of texts; older services name it "url".
    std::variant<std::string, std::vector<std::string>> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;

    std::vector<std::string> urlList() const;
    bool operator==(const IceServer&) const = default;
};

using IceServerList = std::vector<IceServer>;

// "urls", then "username" and "credential" when present.
Json iceServerListJson(const IceServerList& servers);
// null reads as an empty list; anything but a list gives nullopt. Entries that
// are not objects or have no usable address are skipped, members of the wrong
// type read as absent.
std::optional<IceServerList> readIceServerList(const Json& list);

} // namespace tessaport
