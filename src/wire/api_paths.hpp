#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

// The paths of the rendezvous service's API. GET keyPath issues a new code;
// GET keyPath + "/" + code joins one.
inline constexpr std::string_view keyPath = "/key";
// The WebSocket relay of the signaling messages, named in "signalserver".
inline constexpr std::string_view relayPath = "/signal";
inline constexpr std::string_view ticketParameter = "ticket";
// The web page, for a browser to send and receive with.
inline constexpr std::string_view webPagePath = "/";
// Query members of a key request: the device's id and its operating system.
inline constexpr std::string_view deviceQuery = "uuid";
inline constexpr std::string_view systemQuery = "os";

// The path that joins `code`. The typed code goes in as one segment,
// percent-encoded, whatever it holds.
std::string joinPath(std::string_view code);
// For a join path, what follows "/key/" (still encoded; empty for "/key/");
// nullopt for any other path.
std::optional<std::string_view> joinedCode(std::string_view path);

} // namespace tessaport
