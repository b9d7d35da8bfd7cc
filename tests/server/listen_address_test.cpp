#include "server/listen_address.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace tessaport {
namespace {

TEST(ListenAddressTest, HostAndPortAreRead)
{
    const struct {
        const char* text;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {"127.0.0.1:8787", "127.0.0.1", 8787},
        {"0.0.0.0:0", "0.0.0.0", 0},
        {"[::1]:8787", "::1", 8787},
        {"[::]:65535", "::", 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseListenAddress(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
    }
}

TEST(ListenAddressTest, AnythingElseIsRefused)
{
    for (const char* text :
         {"", "127.0.0.1", "127.0.0.1:", ":8787", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:87a", "127.0.0.1: 8787",
          "localhost:8787", "::1:8787", "[127.0.0.1]:8787", "[::1]8787", "[::1:8787"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseListenAddress(text).has_value());
    }
}

} // namespace
} // namespace tessaport
