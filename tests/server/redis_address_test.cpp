#include "server/redis_address.hpp"

#include <gtest/gtest.h>

namespace tessaport {
namespace {

TEST(RedisAddressTest, UrlsAreRead)
{
    const struct {
        const char* url;
        const char* host;
        std::uint16_t port;
        int database;
    } cases[] = {
        {"redis://127.0.0.1:6380/2", "127.0.0.1", 6380, 2},
        {"redis://redis.internal", "redis.internal", 6379, 0},
        {"redis://redis.internal/", "redis.internal", 6379, 0},
        {"redis://[::1]:7000/15", "::1", 7000, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto address = parseRedisUrl(c.url);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->database, c.database);
    }
}

TEST(RedisAddressTest, OtherTextsAreRefused)
{
    for (const char* url :
         {"", "127.0.0.1:6379", "http://host:6379/0", "redis://", "redis://:6379/0", "redis://host:/0",
          "redis://host:0", "redis://host:65536", "redis://host:port", "redis://host/x", "redis://host/-1",
          "redis://user:secret@host:6379/0", "redis://[::1/0", "redis://[::1]x/0"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(parseRedisUrl(url).has_value());
    }
}

} // namespace
} // namespace tessaport
