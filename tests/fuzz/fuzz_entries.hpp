#pragma once

// Every parser of outside input behind one function each. The libFuzzer
// programs (scripts/fuzz) call one of them per input; the corpus replay test
// calls the same function for every kept input. Each returns 0.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaport::fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

// The receiving engine fed a sender's messages: item lists, commands, parts.
int receiveEngine(const std::uint8_t* data, std::size_t size);
// The sending engine fed a receiver's requests, acknowledgements and commands.
int sendEngine(const std::uint8_t* data, std::size_t size);
// A sender's item list, part by part, against the receiver's bounds.
int itemList(const std::uint8_t* data, std::size_t size);
// An announced item id turned into paths under the download folder.
int itemPath(const std::uint8_t* data, std::size_t size);
// The API service's HTTP answer and the signaling URL it names.
int apiAnswer(const std::uint8_t* data, std::size_t size);
// Signaling frames from the server to the peer link.
int clientSignaling(const std::uint8_t* data, std::size_t size);
// The rendezvous server's request targets, relay tickets and relayed frames.
int serverInput(const std::uint8_t* data, std::size_t size);

struct NamedEntry {
    std::string_view name; // also the corpus folder's name
    Entry entry;
};

inline constexpr NamedEntry allEntries[] = {
    {"receive_engine", receiveEngine}, {"send_engine", sendEngine},           {"item_path", itemPath},
    {"api_answer", apiAnswer},         {"client_signaling", clientSignaling}, {"server_input", serverInput},
    {"item_list", itemList},
};

} // namespace tessaport::fuzz
