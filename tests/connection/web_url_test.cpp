/*
 * Checks how web URLs are taken apart and how text is percent-encoded for use in them. A table of
 * URLs runs through one parameterized test, which compares every part of an accepted URL or
 * expects no result for a refused one. A separate test covers the encoding byte by byte.
 */
#include "connection/web_url.hpp"

#include <gtest/gtest.h>

namespace tessaport {
namespace {

struct UrlCase {
    std::string name;
    std::string url;
    // Expected parts; an empty scheme means the URL is refused.
    std::string scheme, host, port, target, hostHeader;
};

// Makes GoogleTest name the case in its messages instead of dumping the struct's bytes.
void PrintTo(const UrlCase& c, std::ostream* out)
{
    *out << c.name;
}

class WebUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(WebUrlTest, TakesTheUrlApartOrRefusesIt)
{
    const UrlCase& c = GetParam();
    const auto parsed = parseWebUrl(c.url);
    // Refused cases stop here, since there are no parts to compare.
    if (c.scheme.empty()) {
        EXPECT_FALSE(parsed) << c.url;
        return;
    }
    ASSERT_TRUE(parsed) << c.url;
    EXPECT_EQ(parsed->scheme, c.scheme);
    EXPECT_EQ(parsed->secure, c.scheme == "https" || c.scheme == "wss");
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->target(), c.target);
    EXPECT_EQ(parsed->hostHeader(), c.hostHeader);
}

// The accepted cases also fix the finer rules: the scheme is lowered, a missing path becomes "/",
// the fragment is dropped, and the default port is left out of the host header. An IPv6 host loses
// its brackets but gets them back in that header. Port 65536 is one above the largest valid port.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebUrlTest,
    ::testing::Values(UrlCase{"https_default_port", "https://rv.example.org/", "https", "rv.example.org", "443", "/",
                              "rv.example.org"},
                      UrlCase{"no_path", "http://10.0.0.2:8787", "http", "10.0.0.2", "8787", "/", "10.0.0.2:8787"},
                      UrlCase{"upper_case_scheme", "WSS://h:443/signal?ticket=a%2Bb", "wss", "h", "443",
                              "/signal?ticket=a%2Bb", "h"},
                      UrlCase{"ws_with_path_and_query", "ws://127.0.0.1:9000/signal?ticket=x#frag", "ws", "127.0.0.1",
                              "9000", "/signal?ticket=x", "127.0.0.1:9000"},
                      UrlCase{"ipv6", "http://[::1]:8080/api/", "http", "::1", "8080", "/api/", "[::1]:8080"},
                      UrlCase{"other_scheme", "ftp://h/", "", "", "", "", ""},
                      UrlCase{"no_scheme", "rv.example.org/key", "", "", "", "", ""},
                      UrlCase{"credentials", "https://user:pw@h/", "", "", "", "", ""},
                      UrlCase{"empty_host", "https:///key", "", "", "", "", ""},
                      UrlCase{"port_zero", "http://h:0/", "", "", "", "", ""},
                      UrlCase{"port_too_big", "http://h:65536/", "", "", "", "", ""},
                      UrlCase{"port_not_a_number", "http://h:80a/", "", "", "", "", ""},
                      UrlCase{"unclosed_ipv6", "http://[::1/", "", "", "", "", ""},
                      UrlCase{"space_in_host", "http://a b/", "", "", "", "", ""}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

TEST(PercentEncodedTest, KeepsOnlyUnreservedCharacters)
{
    EXPECT_EQ(percentEncoded("Az09-._~"), "Az09-._~");
    EXPECT_EQ(percentEncoded("a b&c=d/e?f+g%"), "a%20b%26c%3Dd%2Fe%3Ff%2Bg%25");
    // Encoding works on bytes: this letter is C3 A9 in UTF-8 and gives two escapes.
    EXPECT_EQ(percentEncoded("é"), "%C3%A9");
    // The explicit length 2 keeps the zero byte in the string; a plain literal would end at it.
    EXPECT_EQ(percentEncoded(std::string("\0\xff", 2)), "%00%FF");
}

} // namespace
} // namespace tessaport
