#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

// An http, https, ws or wss URL taken apart for a client connection.
struct WebUrl {
    std::string scheme; // lower case
    bool secure = false; // https or wss
    std::string host; // without the brackets of an IPv6 address
    std::string port; // the scheme's default when the URL names none
    std::string path; // starts with "/"
    std::string query; // without "?"

    // What the request line asks for: path and query.
    std::string target() const;
    // The value of the Host header.
    std::string hostHeader() const;
};

// nullopt for another scheme, user information, a missing host or a bad port.
// A fragment is dropped.
std::optional<WebUrl> parseWebUrl(std::string_view url);

// Every byte but the unreserved characters (letters, digits, "-._~") as %XX.
std::string percentEncoded(std::string_view text);

} // namespace tessaport
