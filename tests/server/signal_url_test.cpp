/*
 * Checks how the relay URL given to devices is put together, from a configured public URL or,
 * without one, from the listen address and the host of the request. Each test runs a table of
 * cases, with SCOPED_TRACE naming the one that failed. The ticket is "T" throughout, so the
 * expected URLs can be written out in full.
 */
#include "server/signal_url.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tessaport {
namespace {

// https and wss give wss, http gives ws, whatever the case of the letters. Port and path are kept,
// and a slash at the end does not double the one before "signal".
TEST(SignalUrlTest, PublicUrlBecomesTheRelayUrl)
{
    const struct {
        const char* publicUrl;
        const char* relayUrl;
    } cases[] = {
        {"https://rv.example.org:8443/", "wss://rv.example.org:8443/signal?ticket=T"},
        {"http://rv.example.org", "ws://rv.example.org/signal?ticket=T"},
        {"HTTPS://rv.example.org/", "wss://rv.example.org/signal?ticket=T"},
        {"https://example.org/rendezvous", "wss://example.org/rendezvous/signal?ticket=T"},
        {"wss://[2001:db8::1]:9000/", "wss://[2001:db8::1]:9000/signal?ticket=T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.publicUrl);
        // The request host differs from each public host: it must not show up in the result.
        EXPECT_EQ(SignalUrl::fromPublicUrl(c.publicUrl).forTicket("T", "ignored.example.org"), c.relayUrl);
    }
}

TEST(SignalUrlTest, UnusablePublicUrlIsRefused)
{
    // In turn: wrong scheme, no scheme, no host, user name, query, fragment, space in the host and
    // a port that is not a number.
    for (const char* url : {"ftp://rv.example.org/", "rv.example.org:8443", "https:///", "https://user@rv.example.org/",
                            "https://rv.example.org/?a=b", "https://rv.example.org/#top", "https://rv example.org/",
                            "https://rv.example.org:port/"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(SignalUrl::fromPublicUrl(url), std::invalid_argument);
    }
}

TEST(SignalUrlTest, WithoutPublicUrlTheListenAddressOrTheRequestHostIsUsed)
{
    // A specific address is used as it is, with brackets for IPv6. A wildcard address cannot be
    // connected to, so the request host takes its place, or localhost with the listen port.
    const struct {
        bool tls;
        const char* address;
        const char* requestHost;
        const char* relayUrl;
    } cases[] = {
        {false, "127.0.0.1", "other.example.org", "ws://127.0.0.1:8080/signal?ticket=T"},
        {true, "::1", "", "wss://[::1]:8080/signal?ticket=T"},
        {false, "0.0.0.0", "rv.example.org:9000", "ws://rv.example.org:9000/signal?ticket=T"},
        {true, "::", "[2001:db8::1]:8443", "wss://[2001:db8::1]:8443/signal?ticket=T"},
        // A Host header that does not look like a host is not copied into the URL.
        {false, "0.0.0.0", "evil.example.org/path?x=", "ws://localhost:8080/signal?ticket=T"},
        {false, "0.0.0.0", "", "ws://localhost:8080/signal?ticket=T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.requestHost);
        EXPECT_EQ(SignalUrl::fromListenAddress(c.tls, c.address, 8080).forTicket("T", c.requestHost), c.relayUrl);
    }
}

} // namespace
} // namespace tessaport
