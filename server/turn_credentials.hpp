#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaport {

// A username and password that a TURN server holding the same shared secret
// accepts until the expiry written into the username (the time-limited scheme
// of TURN servers: username = expiry in Unix seconds, optionally ":" and a tag;
// password = base64(HMAC-SHA1(secret, username))).
struct TurnCredentials {
    std::string username;
    std::string credential;
};

TurnCredentials mintTurnCredentials(std::string_view secret, std::chrono::system_clock::time_point expiry,
                                    std::string_view tag = {});

// The shared secret from its file, without the line break an editor leaves.
// Throws std::runtime_error when the file cannot be read or holds no secret.
std::string readTurnSecret(const std::filesystem::path& file);

} // namespace tessaport
