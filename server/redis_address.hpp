#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

// Where the shared state lives: a Redis server and its database number.
struct RedisAddress {
    std::string host;
    std::uint16_t port = 6379;
    int database = 0;
};

// Reads "redis://host:port/db"; the port and the database may be left out
// ("redis://host"), an IPv6 host goes in brackets. Nothing for anything else.
std::optional<RedisAddress> parseRedisUrl(std::string_view url);

} // namespace tessaport
