#include "connection/local_api_client.hpp"
#include "connection/local_key_registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <regex>

namespace tessaport {
namespace {

std::vector<std::string> memberNames(const Json& object)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : object.items()) {
        names.push_back(name);
    }
    return names;
}

TEST(LocalKeyRegistryTest, NewCodeIsSixDigitsAndCanBeJoined)
{
    auto& registry = LocalKeyRegistry::instance();

    const Json issued = registry.answer("/key");
    ASSERT_TRUE(issued["key"].is_string());
    const std::string code = issued["key"];
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}"))) << code;
    EXPECT_EQ(memberNames(issued), (std::vector<std::string> {"key", "iceservers", "signalserver", "initiator", "access_token"}));
    EXPECT_EQ(issued["iceservers"], Json::parse(R"([{"url": "stun:stun.l.google.com:19302"}])"));
    EXPECT_EQ(issued["signalserver"], "");
    EXPECT_EQ(issued["initiator"], false);

    // Joining does not use a code up: a second receiver gets the same answer.
    for (int join = 0; join < 2; ++join) {
        const Json joined = registry.answer("/key/" + code);
        EXPECT_EQ(memberNames(joined), memberNames(issued));
        EXPECT_EQ(joined["key"], code);
        EXPECT_EQ(joined["iceservers"], issued["iceservers"]);
        EXPECT_EQ(joined["signalserver"], "");
        EXPECT_EQ(joined["initiator"], true);
    }
}

TEST(LocalKeyRegistryTest, RetryingSenderGetsItsCodeBackWithItsToken)
{
    auto& registry = LocalKeyRegistry::instance();
    const Json first = registry.answer("/key");
    const std::string token = first["access_token"];
    EXPECT_EQ(token.size(), 32u);

    EXPECT_EQ(registry.answer("/key", token)["key"], first["key"]);
    EXPECT_NE(registry.answer("/key")["access_token"], token);
    // A receiver's token names no code of its own to hand out again.
    const std::string joinerToken = registry.answer("/key/" + first["key"].get<std::string>())["access_token"];
    EXPECT_NE(registry.answer("/key", joinerToken)["access_token"], joinerToken);
}

TEST(LocalKeyRegistryTest, CodeNeverIssuedIsAWrongKey)
{
    auto& registry = LocalKeyRegistry::instance();
    const std::string code = registry.answer("/key")["key"];

    const std::vector<std::string> paths = {"/key/abcdef", "/key/" + code + "0", "/key/", "/key/" + code.substr(1)};
    for (const std::string& path : paths) {
        EXPECT_EQ(registry.answer(path), Json::parse(R"({"error": "wrong key"})")) << path;
    }
}

TEST(LocalKeyRegistryTest, PathOutsideKeyFailsWithWrongUrl)
{
    for (const std::string path : {"", "/", "/ke", "key", "/api/key"}) {
        try {
            LocalKeyRegistry::instance().answer(path);
            ADD_FAILURE() << "no failure for " << path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "wrong url: " + path);
        }
    }
}

TEST(LocalApiClientTest, AnswersFromTheRegistryAndPassesItsFailuresOn)
{
    boost::asio::io_context io;
    LocalApiClient client;
    auto issued = boost::asio::co_spawn(io, client.get("/key", {{"os", "linux"}}), boost::asio::use_future);
    auto wrongUrl = boost::asio::co_spawn(io, client.get("/other", {}), boost::asio::use_future);
    io.run();

    const Json answer = issued.get();
    const std::string code = answer["key"];
    EXPECT_EQ(LocalKeyRegistry::instance().answer("/key/" + code)["initiator"], true);
    EXPECT_THROW(wrongUrl.get(), std::runtime_error);
}

} // namespace
} // namespace tessaport
