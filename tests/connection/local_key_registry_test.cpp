/*
 * Checks the registry that issues six-digit codes and answers requests by path, then the client
 * that returns the same answers as awaitables. The registry is one instance for the process, so
 * codes from one test are still there in the next; the tests therefore ask for fresh codes and
 * compare against those instead of expecting an empty registry.
 */
#include "connection/local_api_client.hpp"
#include "connection/local_key_registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <regex>

namespace tessaport {
namespace {

TEST(LocalKeyRegistryTest, NewCodeIsSixDigitsAndCanBeJoined)
{
    auto& registry = LocalKeyRegistry::instance();

    const ApiAnswer issued = registry.answer("/key");
    ASSERT_EQ(issued.kind, AnswerKind::granted);
    const std::string code = issued.answer.code;
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}"))) << code;
    const IceServerList stun = {IceServer{.urls = "stun:stun.l.google.com:19302"}};
    EXPECT_EQ(issued.answer.iceServers, stun);
    EXPECT_EQ(issued.answer.signalServer, "");
    EXPECT_FALSE(issued.answer.initiator);

    // Joining does not use a code up: a second receiver gets the same answer.
    for (int join = 0; join < 2; ++join) {
        const ApiAnswer joined = registry.answer("/key/" + code);
        ASSERT_EQ(joined.kind, AnswerKind::granted);
        EXPECT_EQ(joined.answer.code, code);
        EXPECT_EQ(joined.answer.iceServers, stun);
        EXPECT_EQ(joined.answer.signalServer, "");
        EXPECT_TRUE(joined.answer.initiator);
    }
}

TEST(LocalKeyRegistryTest, RetryingSenderGetsItsCodeBackWithItsToken)
{
    auto& registry = LocalKeyRegistry::instance();
    const RendezvousAnswer first = registry.answer("/key").answer;
    const std::string token = first.accessToken;
    EXPECT_EQ(token.size(), 32u);

    // The token brings back the code that was issued with it, while a request without a token gets
    // a token of its own, so a repeated request stays under one code.
    EXPECT_EQ(registry.answer("/key", token).answer.code, first.code);
    EXPECT_NE(registry.answer("/key").answer.accessToken, token);
    // A receiver's token names no code of its own to hand out again.
    const std::string joinerToken = registry.answer("/key/" + first.code).answer.accessToken;
    EXPECT_NE(registry.answer("/key", joinerToken).answer.accessToken, joinerToken);
}

TEST(LocalKeyRegistryTest, CodeNeverIssuedIsAWrongKey)
{
    auto& registry = LocalKeyRegistry::instance();
    const std::string code = registry.answer("/key").answer.code;

    // With the code 123456 these paths end in letters, 1234560, nothing and 23456. None has
    // exactly six digits, so a code issued by another test cannot match by chance.
    const std::vector<std::string> paths = {"/key/abcdef", "/key/" + code + "0", "/key/", "/key/" + code.substr(1)};
    for (const std::string& path : paths) {
        EXPECT_EQ(registry.answer(path).kind, AnswerKind::unknownCode) << path;
    }
}

TEST(LocalKeyRegistryTest, PathOutsideKeyFailsWithWrongUrl)
{
    // None of these starts with "/key". A bare "/key/" does, and counts in the test above as an
    // unknown code instead of a wrong url.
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

    // The futures are read after the loop has run: this thread drives the loop, so a get before
    // run would block for good.
    const std::string code = issued.get().answer.code;
    EXPECT_TRUE(LocalKeyRegistry::instance().answer("/key/" + code).answer.initiator);
    EXPECT_THROW(wrongUrl.get(), std::runtime_error);
}

} // namespace
} // namespace tessaport
