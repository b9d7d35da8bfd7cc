// The API client's requests and how it reads answers, against a stub server
// and against the rendezvous server.

#include "run_until.hpp"
#include "stub_http_server.hpp"

#include "connection/http_api_client.hpp"
#include "server/test_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

namespace tessaport::test {
namespace {

using Query = ApiClient::Query;

class HttpApiClientTest : public ::testing::Test {
protected:
    boost::asio::io_context loop;

    Json get(HttpApiClient& client, const std::string& path, Query query = {{"os", "linux"}})
    {
        return runToEnd(loop, client.get(path, std::move(query)));
    }

    std::optional<std::string> failureOfGet(HttpApiClient& client, const std::string& path = "/key")
    {
        return failureOf([&] { get(client, path); });
    }
};

TEST_F(HttpApiClientTest, AsksForThePathUnderTheBaseUrlWithTheQueryEncoded)
{
    StubHttpServer stub({200, R"({"key":"123456"})"});
    HttpApiClient client(stub.url("/api/?stale=1"), "");

    const Json answer = get(client, "/key/123456", {{"uuid", "a b/é&"}, {"os", "linux"}});

    EXPECT_EQ(answer, Json({{"key", "123456"}}));
    ASSERT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(stub.requests()[0].target, "/api/key/123456?uuid=a%20b%2F%C3%A9%26&os=linux");
}

TEST_F(HttpApiClientTest, SendsTheTokenAsBearerOnlyWhenItHoldsOne)
{
    StubHttpServer stub({200, R"({"key":"123456"})"});
    HttpApiClient first(stub.url(), "");
    HttpApiClient retry(stub.url(), "t0ken");

    get(first, "/key");
    get(retry, "/key");

    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].authorization);
    EXPECT_EQ(seen[1].authorization, "Bearer t0ken");
}

struct StatusCase {
    std::string name;
    unsigned status;
    std::string body;
    std::optional<Json> answer; // nullopt: the request fails
    std::string failure;        // part of the failure's text
};

void PrintTo(const StatusCase& c, std::ostream* out)
{
    *out << c.name;
}

class HttpApiClientStatusTest : public HttpApiClientTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HttpApiClientStatusTest, AnswersOnlyForAnObjectOrAClientError)
{
    const StatusCase& c = GetParam();
    StubHttpServer stub({c.status, c.body});
    HttpApiClient client(stub.url(), "");

    if (c.answer) {
        EXPECT_EQ(get(client, "/key/123456"), *c.answer);
    } else {
        const auto failure = failureOfGet(client, "/key/123456");
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find(c.failure), std::string::npos) << *failure;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpApiClientStatusTest,
    ::testing::Values(
        StatusCase{"ok_object", 200, R"({"key":"123456","initiator":true})",
                   Json({{"key", "123456"}, {"initiator", true}}), ""},
        StatusCase{"not_found_is_an_empty_answer", 404, R"({"error":"no such code"})", Json::object(), ""},
        StatusCase{"too_many_requests_is_an_empty_answer", 429, "slow down", Json::object(), ""},
        StatusCase{"server_error", 500, R"({"key":"123456"})", std::nullopt, "http get status code: 500"},
        StatusCase{"redirect", 302, "", std::nullopt, "http get status code: 302"},
        StatusCase{"not_json", 200, "<html>hello</html>", std::nullopt, "not a JSON object"},
        StatusCase{"json_but_not_an_object", 200, R"(["123456"])", std::nullopt, "not a JSON object"},
        StatusCase{"invalid_utf8", 200, "{\"key\":\"\xff\"}", std::nullopt, "not a JSON object"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST_F(HttpApiClientTest, FailsForAServiceThatCannotBeReached)
{
    // A port that was free a moment ago: nobody listens there.
    boost::asio::ip::tcp::acceptor probe(loop, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    HttpApiClient client("http://127.0.0.1:" + std::to_string(port) + "/", "");

    EXPECT_TRUE(failureOfGet(client));
}

TEST_F(HttpApiClientTest, FailsForAUrlThatIsNotHttp)
{
    for (const std::string url : {"ftp://127.0.0.1/", "ws://127.0.0.1/", "127.0.0.1:8787/", ""}) {
        HttpApiClient client(url, "");
        EXPECT_TRUE(failureOfGet(client)) << url;
    }
}

TEST_F(HttpApiClientTest, GivesUpOnAServiceThatNeverAnswers)
{
    StubHttpServer stub({.answers = false});
    HttpApiClient client(stub.url(), "", std::chrono::milliseconds(200));

    EXPECT_TRUE(failureOfGet(client));
    EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(HttpApiClientTest, CancelEndsARequestThatWaitsForItsAnswer)
{
    StubHttpServer stub({.answers = false});
    // Without cancel() this request would wait far longer than the test allows.
    HttpApiClient client(stub.url(), "", std::chrono::hours(1));
    std::optional<std::string> failure;
    bool ended = false;
    boost::asio::co_spawn(loop, client.get("/key", {}), [&](std::exception_ptr error, Json) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        ended = true;
    });
    ASSERT_TRUE(runUntil(loop, [&] { return !stub.requests().empty(); }));

    client.cancel();

    ASSERT_TRUE(runUntil(loop, [&] { return ended; }));
    EXPECT_TRUE(failure);
    EXPECT_TRUE(failureOfGet(client)) << "a cancelled client asks nothing more";
    EXPECT_EQ(stub.requests().size(), 1u);
}

class HttpApiClientServerTest : public HttpApiClientTest {
protected:
    TestServer server{ServerConfig{}};
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/"; }
};

TEST_F(HttpApiClientServerTest, IssuesAndJoinsACodeAndMeetsTheSenderAgainByItsToken)
{
    HttpApiClient sender(baseUrl(), "");
    const Json issued = get(sender, "/key", {{"uuid", "5d3f0c1e"}, {"os", "linux"}});
    ASSERT_TRUE(issued.contains("key"));
    ASSERT_TRUE(issued.contains("access_token"));
    EXPECT_EQ(issued.value("initiator", true), false);
    EXPECT_EQ(issued.value("signalserver", "").rfind("ws://127.0.0.1:", 0), 0u);
    const std::string code = issued["key"];

    HttpApiClient receiver(baseUrl(), "");
    const Json joined = get(receiver, "/key/" + code, {{"os", "linux"}});
    EXPECT_EQ(joined.value("key", ""), code);
    EXPECT_EQ(joined.value("initiator", false), true);

    // A retrying sender that shows its token is given its code again.
    HttpApiClient retryingSender(baseUrl(), issued["access_token"].get<std::string>());
    EXPECT_EQ(get(retryingSender, "/key").value("key", ""), code);
}

TEST_F(HttpApiClientServerTest, UnknownCodeGivesAnAnswerWithoutKey)
{
    HttpApiClient sender(baseUrl(), "");
    const std::string code = get(sender, "/key")["key"];
    const std::string other = code == "000000" ? "000001" : "000000";

    HttpApiClient receiver(baseUrl(), "");
    EXPECT_EQ(get(receiver, "/key/" + other), Json::object());
}

} // namespace
} // namespace tessaport::test
