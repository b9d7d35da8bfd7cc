// The API client's requests and how it reads answers, against a stub server
// (against the rendezvous server: tests/wire/rendezvous_answer_test.cpp).

#include "run_until.hpp"
#include "stub_http_server.hpp"

#include "connection/http_api_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

namespace tessaport::test {
namespace {

using Query = ApiClient::Query;

class HttpApiClientTest : public ::testing::Test {
protected:
    boost::asio::io_context loop;

    // Runs the loop until the request has ended. A failed request throws from here, which
    // failureOfGet() turns into the failure's text.
    ApiAnswer get(HttpApiClient& client, const std::string& path, Query query = {{"os", "linux"}})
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
    StubHttpServer stub({200, R"({"key":"123456","initiator":true})"});
    // The base URL brings a path, a closing slash and a query of its own. The path is kept, the
    // slash is not doubled and the old query is dropped.
    HttpApiClient client(stub.url("/api/?stale=1"), "");

    const ApiAnswer answer = get(client, "/key/123456", {{"uuid", "a b/é&"}, {"os", "linux"}});

    EXPECT_EQ(answer.kind, AnswerKind::granted);
    EXPECT_EQ(answer.answer.code, "123456");
    ASSERT_EQ(stub.requests().size(), 1u);
    // Values are encoded byte by byte: é is two bytes in UTF-8 and becomes %C3%A9. An & left as it
    // is would start another parameter.
    EXPECT_EQ(stub.requests()[0].target, "/api/key/123456?uuid=a%20b%2F%C3%A9%26&os=linux");
}

TEST_F(HttpApiClientTest, SendsTheTokenAsBearerOnlyWhenItHoldsOne)
{
    StubHttpServer stub({200, R"({"key":"123456"})"});
    // An empty token means that no Authorization header is sent at all, rather than an empty one.
    HttpApiClient first(stub.url(), "");
    HttpApiClient retry(stub.url(), "t0ken");

    get(first, "/key");
    get(retry, "/key");

    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].authorization);
    EXPECT_EQ(seen[1].authorization, "Bearer t0ken");
}

// One row of the table below. Either answer is set and failure is not looked at, or answer is
// empty and failure must occur in the error's text.
struct StatusCase {
    std::string name;
    unsigned status;
    std::string body;
    std::optional<AnswerKind> answer; // nullopt: the request fails
    std::string failure; // part of the failure's text
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of StatusCase;
// without it a failing case would be printed as raw bytes.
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
        EXPECT_EQ(get(client, "/key/123456").kind, *c.answer);
    } else {
        const auto failure = failureOfGet(client, "/key/123456");
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find(c.failure), std::string::npos) << *failure;
    }
}

// 404 and 429 count as an unknown code whatever the body, even one that is not JSON. A 500 fails
// although its body would be a good answer, so the status is judged first, and a redirect is not
// followed. The byte \xff occurs nowhere in valid UTF-8. Each name becomes part of a test name, so
// it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpApiClientStatusTest,
    ::testing::Values(StatusCase{"ok_object", 200, R"({"key":"123456","initiator":true})", AnswerKind::granted, ""},
                      StatusCase{"not_found_is_an_unknown_code", 404, R"({"error":"no such code"})",
                                 AnswerKind::unknownCode, ""},
                      StatusCase{"too_many_requests_is_an_unknown_code", 429, "slow down", AnswerKind::unknownCode, ""},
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
    // Port 0 let the system choose a free one. It has to be read before close(), since a closed
    // acceptor has no local endpoint.
    const auto port = probe.local_endpoint().port();
    probe.close();
    HttpApiClient client("http://127.0.0.1:" + std::to_string(port) + "/", "");

    EXPECT_TRUE(failureOfGet(client));
}

TEST_F(HttpApiClientTest, FailsForAUrlThatIsNotHttp)
{
    for (const std::string url : {"ftp://127.0.0.1/", "ws://127.0.0.1/", "127.0.0.1:8787/", ""}) {
        // Constructed outside failureOfGet(): a bad URL must not throw here but fail the request.
        HttpApiClient client(url, "");
        EXPECT_TRUE(failureOfGet(client)) << url;
    }
}

TEST_F(HttpApiClientTest, GivesUpOnAServiceThatNeverAnswers)
{
    StubHttpServer stub({.answers = false});
    HttpApiClient client(stub.url(), "", std::chrono::milliseconds(200));

    EXPECT_TRUE(failureOfGet(client));
    // One request only: running out of time does not lead to another attempt.
    EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(HttpApiClientTest, CancelEndsARequestThatWaitsForItsAnswer)
{
    StubHttpServer stub({.answers = false});
    // Without cancel() this request would wait far longer than the test allows.
    HttpApiClient client(stub.url(), "", std::chrono::hours(1));
    std::optional<std::string> failure;
    bool ended = false;
    // Started by hand, because get() of the fixture would return only after the request had ended,
    // leaving no moment to cancel it.
    boost::asio::co_spawn(loop, client.get("/key", {}), [&](std::exception_ptr error, ApiAnswer) {
        try {
            // Rethrown to get at the text; error is null when the request succeeded, and failure
            // then stays empty.
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        ended = true;
    });
    // Waits until the server has the request, so that cancel() meets the client waiting for the
    // answer and not still connecting.
    ASSERT_TRUE(runUntil(loop, [&] { return !stub.requests().empty(); }));

    client.cancel();

    ASSERT_TRUE(runUntil(loop, [&] { return ended; }));
    EXPECT_TRUE(failure);
    EXPECT_TRUE(failureOfGet(client)) << "a cancelled client asks nothing more";
    // Still the first request alone, so the one made after cancel() failed without reaching the
    // server.
    EXPECT_EQ(stub.requests().size(), 1u);
}

} // namespace
} // namespace tessaport::test
