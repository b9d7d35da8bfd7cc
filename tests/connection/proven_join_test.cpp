// A receiver without a server finds its code at a sender's own rendezvous
// without naming it: against the real rendezvous of a sender, and against an
// impostor that answers every request as if it knew every code.

#include "stub_http_server.hpp"

#include "server/test_server.hpp"

#include "connection/code_authentication.hpp"
#include "connection/http_api_client.hpp"
#include "connection/local_rendezvous.hpp"
#include "connection/named_endpoint_api_client.hpp"
#include "connection/proven_join.hpp"
#include "wire/api_paths.hpp"
#include "wire/code_offer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace tessaport::test {
namespace {

// Runs one coroutine to its end on a private loop and returns its value, so tests can call the
// asynchronous clients like plain functions. The handler may capture locals by reference because
// loop.run() returns only once the loop has no work left. T has to be default-constructible, as
// co_spawn passes an empty T when the coroutine throws.
template <class T> T runOnLoop(boost::asio::awaitable<T> work)
{
    boost::asio::io_context loop;
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(loop, std::move(work), [&](std::exception_ptr thrown, T value) {
        failure = thrown;
        result = std::move(value);
    });
    loop.run();
    // Has to come before the result is read: after a throw, result holds only that
    // default-constructed value.
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

// A sender's own rendezvous holding one code it issued itself.
struct Sender {
    Sender()
    {
        HttpApiClient api(rendezvous.loopbackUrl(), "");
        // The code is requested through the same loopback URL the tests search later, and only
        // then handed to publish.
        code = runOnLoop(api.get(std::string(keyPath), {})).answer.code;
        rendezvous.publish(code);
    }
    LocalRendezvous rendezvous{RendezvousSettings{}};
    std::string code;
};

// Gives a code that surely differs from the given one: 482913 yields 000000, and 000000 itself
// yields 000001.
std::string otherCode(const std::string& code)
{
    return code == "000000" ? "000001" : "000000";
}

TEST(ProvenJoinTest, OnlyTheHolderOfTheCodeIsJoinedAndTheCodeIsNeverNamed)
{
    Sender sender;
    HttpApiClient api(sender.rendezvous.loopbackUrl(), "");

    // The wrong code goes first, so the grant below also shows that a failed attempt leaves the
    // published code usable.
    const auto wrong = runOnLoop(joinByProof(api, otherCode(sender.code), {}));
    // An empty answer would mean that the endpoint has no search, as with the public server below;
    // a refused code is a filled answer of kind unknownCode.
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->kind, AnswerKind::unknownCode);

    const auto joined = runOnLoop(joinByProof(api, sender.code, {{"os", "linux"}}));
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->kind, AnswerKind::granted);
    EXPECT_EQ(joined->answer.code, sender.code);
    EXPECT_TRUE(joined->answer.initiator);
    EXPECT_FALSE(joined->answer.signalServer.empty());
    EXPECT_TRUE(joined->provenEndpoint);
}

TEST(ProvenJoinTest, AnImpostorThatAnswersEveryCodeLearnsNoCodeAndIsNotJoined)
{
    // What today's impostor answers: a grant for whatever it is asked.
    const Json grant{{"key", "123456"}, {"signalserver", "ws://127.0.0.1:1/signal"}, {"initiator", true}};
    // The stub gives this grant to the search request too, so joinByProof receives a successful
    // reply that proves nothing about the code.
    StubHttpServer impostor({200, grant.dump()});
    HttpApiClient api(impostor.url(), "");

    const auto answer = runOnLoop(joinByProof(api, "123456", {}));

    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, AnswerKind::unknownCode);
    const auto requests = impostor.requests();
    ASSERT_EQ(requests.size(), 1u) << "only the search, no join";
    EXPECT_TRUE(requests[0].target.starts_with("/find?")) << requests[0].target;
    EXPECT_EQ(requests[0].target.find("123456"), std::string::npos);
}

TEST(ProvenJoinTest, ASlotIsJoinedOnlyWithItsProofAndOnlyOnce)
{
    Sender sender;
    HttpApiClient api(sender.rendezvous.loopbackUrl(), "");
    struct Case {
        std::string name;
        bool firstWithRightProof;
    };
    // Each pass searches again with a fresh CodeAuthentication and works on the slot from that
    // reply. A wrong proof gives unknownCode, and so does the right one after it; the right proof
    // gives granted, then unknownCode.
    for (const Case& testCase : {Case{"a wrong proof", false}, Case{"the right proof twice", true}}) {
        SCOPED_TRACE(testCase.name);
        CodeAuthentication guess(sender.code, false);
        const auto body =
            runOnLoop(api.getObject(std::string(findPath), {{std::string(shareQuery), guess.ownShare()}}));
        ASSERT_TRUE(body);
        const auto offers = readCodeOffers(*body);
        ASSERT_EQ(offers.size(), 1u);
        // The key is tied to the guessed code, the offered share and the slot, so it cannot be
        // carried over to the next pass.
        const auto key = guess.keyWith(offers[0].share, "", offers[0].slot);
        ASSERT_TRUE(key);
        const std::string rightProof = key->confirmation(receiverEnd, rendezvousEnd).ownProof;
        // The wrong proof is the one the rendezvous sent in its offer: echoing it back must not
        // count as the receiver's proof.
        const std::string first = testCase.firstWithRightProof ? rightProof : offers[0].proof;
        const auto join = [&](const std::string& proof) {
            return runOnLoop(api.get(slotJoinPath(offers[0].slot), {{std::string(proofQuery), proof}})).kind;
        };
        EXPECT_EQ(join(first), testCase.firstWithRightProof ? AnswerKind::granted : AnswerKind::unknownCode);
        EXPECT_EQ(join(rightProof), AnswerKind::unknownCode) << "a slot is tried once";
    }
}

TEST(ProvenJoinTest, APublicServerHasNoOffersAndJoinsNoSlot)
{
    TestServer server{ServerConfig{}};
    HttpApiClient api("http://127.0.0.1:" + std::to_string(server.port()) + "/", "");
    // This server issued the code itself, so the empty result below cannot come from an unknown
    // code.
    const std::string code = runOnLoop(api.get(std::string(keyPath), {})).answer.code;

    EXPECT_FALSE(runOnLoop(joinByProof(api, code, {}))) << "no search there";
    EXPECT_FALSE(runOnLoop(api.getObject(std::string(findPath), {{"share", "x"}})));
    EXPECT_FALSE(runOnLoop(api.getObject(slotJoinPath("00ff"), {{"proof", "x"}})));
}

// An address the user gave: the sender's printed one, a server, or an impostor.
TEST(ProvenJoinTest, ANamedEndpointIsToldTheCodeOnlyWhenItIsAServer)
{
    Sender sender;
    TestServer server{ServerConfig{}};
    const std::string serverUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    const std::string serverCode = runOnLoop(HttpApiClient(serverUrl, "").get(std::string(keyPath), {})).answer.code;
    const Json grant{{"key", "123456"}, {"signalserver", "ws://127.0.0.1:1/signal"}, {"initiator", true}};
    StubHttpServer impostor({200, grant.dump()});

    struct Case {
        std::string name;
        std::string url;
        std::string code;
        AnswerKind kind;
        bool provenEndpoint;
    };
    for (const Case& c : {
             Case{"the sender's printed address", sender.rendezvous.loopbackUrl(), sender.code, AnswerKind::granted,
                  true},
             Case{"a rendezvous server", serverUrl, serverCode, AnswerKind::granted, false},
             Case{"an impostor that answers everything", impostor.url(), "123456", AnswerKind::unknownCode, false},
         }) {
        SCOPED_TRACE(c.name);
        // The caller names the code in the path in all three cases, so withholding it from the
        // impostor is up to the client. The sender is granted as proven, the server is granted
        // without proof.
        NamedEndpointApiClient api(c.url, "", "");
        const ApiAnswer answer = runOnLoop(api.get(joinPath(c.code), {}));
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.provenEndpoint, c.provenEndpoint);
        if (c.kind == AnswerKind::granted) {
            EXPECT_EQ(answer.answer.code, c.code);
        }
    }
    for (const auto& request : impostor.requests()) {
        EXPECT_EQ(request.target.find("123456"), std::string::npos) << request.target;
    }
}

} // namespace
} // namespace tessaport::test
