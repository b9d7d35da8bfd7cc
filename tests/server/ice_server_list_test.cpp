// The "iceservers" of the answers when the server knows a STUN server and a TURN relay.

#include "server/server_fixture.hpp"
#include "server/turn_credentials.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tessaport::test {
namespace {

using namespace std::chrono_literals;

constexpr auto relayTtl = 3h;

class IceServerAnswer : public ServerTest {
protected:
    ServerConfig config() const override
    {
        ServerConfig config;
        config.stunUrls = {"stun:192.0.2.1:3478"};
        config.turn.urls = {"turn:192.0.2.1:3478?transport=udp", "turns:192.0.2.1:5349"};
        config.turn.secret = "north-wind";
        config.turn.credentialTtl = relayTtl;
        config.iceServers = {IceServer{.urls = "stun:stun.example.org:3478"}};
        return config;
    }

    // The relay entry must hold for the configured time from the answer on,
    // with the password the relay derives from the same secret.
    static void expectFreshRelayEntry(const Json& entry, std::chrono::system_clock::time_point askedAt)
    {
        EXPECT_EQ(entry.at("urls"), Json::parse(R"(["turn:192.0.2.1:3478?transport=udp","turns:192.0.2.1:5349"])"));
        const std::string username = entry.at("username").get<std::string>();
        const auto expiry = std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(username)));
        EXPECT_GE(expiry, std::chrono::floor<std::chrono::seconds>(askedAt + relayTtl));
        EXPECT_LE(expiry, std::chrono::system_clock::now() + relayTtl);
        EXPECT_EQ(entry.at("credential"), mintTurnCredentials("north-wind", expiry).credential);
    }
};

TEST_F(IceServerAnswer, BothSidesGetStunThenTheRelayWithCredentialsThenTheExtraEntries)
{
    const auto askedAt = std::chrono::system_clock::now();
    const auto issued = issue();
    const auto joined = join(codeOf(issued));

    for (const auto* answer : {&issued, &joined}) {
        ASSERT_EQ(answer->status, 200u);
        const Json& list = answer->body.at("iceservers");
        ASSERT_EQ(list.size(), 3u) << list.dump();
        EXPECT_EQ(list[0], Json::parse(R"({"urls":"stun:192.0.2.1:3478"})"));
        expectFreshRelayEntry(list[1], askedAt);
        EXPECT_EQ(list[2], Json::parse(R"({"urls":"stun:stun.example.org:3478"})"));
    }
}

struct RefusedRelayCase {
    const char* name;
    std::vector<std::string> stunUrls;
    std::vector<std::string> turnUrls;
    std::string secret;
};

class IceServerConfigRefused : public ::testing::TestWithParam<RefusedRelayCase> {};

TEST_P(IceServerConfigRefused, ServerDoesNotStart)
{
    ServerConfig config;
    config.stunUrls = GetParam().stunUrls;
    config.turn.urls = GetParam().turnUrls;
    config.turn.secret = GetParam().secret;
    EXPECT_THROW(TestServer{config}, std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Configs, IceServerConfigRefused,
                         ::testing::Values(RefusedRelayCase{"relayWithoutSecret", {}, {"turn:192.0.2.1:3478"}, ""},
                                           RefusedRelayCase{
                                               "relayUrlNotTurn", {}, {"stun:192.0.2.1:3478"}, "north-wind"},
                                           RefusedRelayCase{"stunUrlNotStun", {"turn:192.0.2.1:3478"}, {}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessaport::test
