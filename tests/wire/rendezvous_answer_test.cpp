// The rendezvous answer between the server that writes it and the client that
// reads it: the server's real answers, and what the program makes of hostile ones.

#include "connection/run_until.hpp"
#include "connection/stub_http_server.hpp"

#include "connection/http_api_client.hpp"
#include "server/test_server.hpp"
#include "transfer/receive_task.hpp"
#include "transfer/scratch_folder.hpp"
#include "wire/api_paths.hpp"
#include "wire/code_format.hpp"

#include <gtest/gtest.h>

namespace tessaport::test {
namespace {

std::string baseUrl(std::uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// Drives the loop until the request has ended, so a test reads as plain sequential code. What the
// request throws comes out here, which the hostile cases below rely on. Device and system are the
// same for each caller, so two sides differ in their path and access token alone.
ApiAnswer ask(boost::asio::io_context& loop, HttpApiClient& client, const std::string& path)
{
    return runToEnd(loop,
                    client.get(path, {{std::string(deviceQuery), "5d3f0c1e"}, {std::string(systemQuery), "linux"}}));
}

TEST(RendezvousAnswerFromServer, TheClientReadsWhatTheServerAnswersToBothSides)
{
    ServerConfig config;
    // Three sources of ICE servers, one entry each, which the answer is expected to list in the
    // order STUN, TURN, extra. The addresses are from a block reserved for documentation.
    config.stunUrls = {"stun:192.0.2.1:3478"};
    config.turn.urls = {"turn:192.0.2.1:3478?transport=udp"};
    config.turn.secret = "north-wind";
    const IceServer extra{.urls = std::vector<std::string>{"stun:192.0.2.7", "stun:192.0.2.8"},
                          .username = "guest",
                          .credential = "open"};
    config.iceServers = {extra};
    TestServer server(config);
    boost::asio::io_context loop;

    HttpApiClient sender(baseUrl(server.port()), "");
    const ApiAnswer issued = ask(loop, sender, std::string(keyPath));
    ASSERT_EQ(issued.kind, AnswerKind::granted);
    // Refers into issued, which has to stay alive to the end of the test because the code and
    // token are used again for the receiver and the retry.
    const RendezvousAnswer& offered = issued.answer;
    EXPECT_TRUE(isWellFormedCode(offered.code)) << offered.code;
    // The side that asks for a code waits; the side that joins with it is told to be the
    // initiator.
    EXPECT_FALSE(offered.initiator);
    EXPECT_FALSE(offered.accessToken.empty());
    // The ticket's value cannot be known beforehand, so the URL is compared up to and including
    // the equals sign.
    const std::string relayUrl = "ws://127.0.0.1:" + std::to_string(server.port()) + std::string(relayPath) + "?" +
        std::string(ticketParameter) + "=";
    EXPECT_TRUE(offered.signalServer.starts_with(relayUrl)) << offered.signalServer;
    ASSERT_EQ(offered.iceServers.size(), 3u);
    EXPECT_EQ(offered.iceServers[0], IceServer{.urls = "stun:192.0.2.1:3478"});
    // urls holds either one text or a list; urlList() gives a list for both, so this check does
    // not depend on the form the answer used.
    EXPECT_EQ(offered.iceServers[1].urlList(), config.turn.urls);
    // The configuration holds a secret but no TURN user or password. The server has to make both,
    // and only their presence is checked.
    EXPECT_TRUE(offered.iceServers[1].username && offered.iceServers[1].credential);
    EXPECT_EQ(offered.iceServers[2], extra);

    HttpApiClient receiver(baseUrl(server.port()), "");
    const ApiAnswer joined = ask(loop, receiver, joinPath(offered.code));
    ASSERT_EQ(joined.kind, AnswerKind::granted);
    EXPECT_EQ(joined.answer.code, offered.code);
    EXPECT_TRUE(joined.answer.initiator);
    EXPECT_TRUE(joined.answer.signalServer.starts_with(relayUrl));
    EXPECT_NE(joined.answer.signalServer, offered.signalServer) << "each side has its own ticket";

    // A sender that comes back with the access token it was given gets its earlier code again
    // instead of a new one.
    HttpApiClient retryingSender(baseUrl(server.port()), offered.accessToken);
    const ApiAnswer again = ask(loop, retryingSender, std::string(keyPath));
    ASSERT_EQ(again.kind, AnswerKind::granted);
    EXPECT_EQ(again.answer.code, offered.code);

    // A fixed wrong code would fail in the run where the server happens to issue that very one: if
    // it issued 000000, 000001 is asked for instead.
    const std::string other = offered.code == "000000" ? "000001" : "000000";
    EXPECT_EQ(ask(loop, receiver, joinPath(other)).kind, AnswerKind::unknownCode);
}

// One answer of the API service, how the client reads it (nullopt: it is
// refused as no answer at all) and, when it cannot be used, the error that a
// task joining with it ends with.
struct AnswerCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    std::string name;
    unsigned status;
    std::string body;
    std::optional<AnswerKind> kind;
    // Compared as a whole, so it shows what was dropped as well. Of the five entries in the ICE
    // case, the bare 5, the empty list and the numeric urls go, the last even though it has a url
    // beside it. The fifth keeps its text address without the 3, and its credential without the
    // numeric username.
    std::optional<RendezvousAnswer> read; // for a granted answer
    // Empty for the granted answers, for which no task is run.
    std::optional<TaskError> error;
};

// GoogleTest finds this by argument lookup and uses it in failure output; without it a case would
// be shown as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostileAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// Sends the same canned answer through two layers: first the client alone, then, for cases with an
// error, a whole receive task that asks the same stub.
TEST_P(HostileAnswerTest, IsReadAsItsKindAndEndsATaskWithItsError)
{
    const AnswerCase& c = GetParam();
    StubHttpServer stub({c.status, c.body, true, "/key"});
    boost::asio::io_context loop;
    HttpApiClient client(stub.url(), "");

    std::optional<ApiAnswer> answer;
    try {
        answer = ask(loop, client, joinPath("123456"));
    } catch (const OperationHung&) {
        // A hang must not count as a refusal. Swallowed by the handler below, it would leave
        // answer empty and let the cases that expect nullopt pass.
        throw;
    } catch (const std::exception&) {
    }
    // Has to stop the test on a mismatch: past this line an answer implies an expected kind, so
    // both can be dereferenced.
    ASSERT_EQ(answer.has_value(), c.kind.has_value());
    if (answer) {
        EXPECT_EQ(answer->kind, *c.kind);
    }
    if (c.read) {
        EXPECT_EQ(answer->answer, *c.read);
    }

    if (c.error) {
        ScratchFolder scratch;
        auto task = std::make_shared<ReceiveTask>("123456", (scratch / "in").string());
        // Set before run() is spawned, so that the task asks the stub.
        task->rendezvous.apiUrl = stub.url();
        std::optional<TaskResult> result;
        // The handler writes to a local, so result has to outlive the running of the loop;
        // runUntil returns once it is filled.
        boost::asio::co_spawn(loop, task->run(), [&](std::exception_ptr, TaskResult r) { result = r; });
        ASSERT_TRUE(runUntil(loop, [&] { return result.has_value(); }));
        EXPECT_EQ(result, TaskResult::failed);
        EXPECT_EQ(task->error(), c.error);
    }
}

// A member without braces, for the cases to build on: "{" + code + "}" gives an object with the
// key and no initiator.
const std::string code = R"("key":"123456")";

// Where the line runs between the kinds: a missing key counts as an unknown code, just like a 404,
// while a key that is null or a number makes the answer unusable. The initiator has to be a real
// boolean, and an ICE list may be null but not an object. A body that is no object, or a status of
// 500 even with a good body, is refused outright. Unusable and refused answers both end a task
// with connectServer; only an unknown code ends it with wrongKey.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileAnswerTest,
    ::testing::Values(
        AnswerCase{"members_of_the_wrong_type_that_are_not_needed_read_as_empty", 200,
                   "{" + code + R"(,"initiator":true,"signalserver":7,"access_token":null,"iceservers":null})",
                   AnswerKind::granted, RendezvousAnswer{.code = "123456", .initiator = true}, std::nullopt},
        AnswerCase{"ice_servers_without_an_address_are_left_out", 200,
                   "{" + code +
                       R"(,"initiator":false,"iceservers":[5,{"urls":[]},{"urls":7,"url":"stun:x"},)"
                       R"({"url":"stun:192.0.2.1"},{"urls":["turn:192.0.2.2",3],"username":1,"credential":"c"}]})",
                   AnswerKind::granted,
                   RendezvousAnswer{.code = "123456",
                                    .iceServers = {IceServer{.urls = "stun:192.0.2.1"},
                                                   IceServer{.urls = std::vector<std::string>{"turn:192.0.2.2"},
                                                             .credential = "c"}}},
                   std::nullopt},
        AnswerCase{"missing_key", 200, R"({"initiator":true,"signalserver":""})", AnswerKind::unknownCode, std::nullopt,
                   TaskError::wrongKey},
        AnswerCase{"refused_code", 404, R"({"error":"wrong key"})", AnswerKind::unknownCode, std::nullopt,
                   TaskError::wrongKey},
        AnswerCase{"key_null", 200, R"({"key":null,"initiator":true})", AnswerKind::unusable, std::nullopt,
                   TaskError::connectServer},
        AnswerCase{"key_a_number", 200, R"({"key":123456,"initiator":true})", AnswerKind::unusable, std::nullopt,
                   TaskError::connectServer},
        AnswerCase{"initiator_missing", 200, "{" + code + "}", AnswerKind::unusable, std::nullopt,
                   TaskError::connectServer},
        AnswerCase{"initiator_not_a_boolean", 200, "{" + code + R"(,"initiator":"true"})", AnswerKind::unusable,
                   std::nullopt, TaskError::connectServer},
        AnswerCase{"initiator_null", 200, "{" + code + R"(,"initiator":null})", AnswerKind::unusable, std::nullopt,
                   TaskError::connectServer},
        AnswerCase{"ice_servers_not_a_list", 200, "{" + code + R"(,"initiator":true,"iceservers":{"urls":"stun:x"}})",
                   AnswerKind::unusable, std::nullopt, TaskError::connectServer},
        AnswerCase{"not_an_object", 200, R"(["123456",true])", std::nullopt, std::nullopt, TaskError::connectServer},
        AnswerCase{"server_error", 500, "{" + code + R"(,"initiator":true})", std::nullopt, std::nullopt,
                   TaskError::connectServer}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

} // namespace
} // namespace tessaport::test
