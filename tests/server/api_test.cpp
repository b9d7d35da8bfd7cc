/*
 * Drives a running rendezvous server over HTTP and checks how it hands out codes, guards them and
 * lets them go. A test issues a code as the sender, joins it as the receiver, and passes the token
 * of one answer into the next request to show that the same party is asking again; the ticket in
 * an answer opens the relay connection. Minute limits and idle times pass through the server's
 * adjustable clock, so almost nothing here really waits. The derived fixtures override config() to
 * lower limits, set a code's lifetime or plug in a sender whose answers the test controls.
 */
#include "server/server_fixture.hpp"

#include "server/code_offers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaport::test {
namespace {

using ::testing::MatchesRegex;
using ::testing::Not;

// Tickets and tokens have the same shape, 32 lowercase hex digits, which is 16 bytes. MatchesRegex
// has to match the whole string, so longer values fail as well.
constexpr const char* hexSecret = "[0-9a-f]{32}";

std::string ticketOf(const HttpAnswer& answer)
{
    const std::string url = answer.body.at("signalserver").get<std::string>();
    // Skips the 7 characters of "ticket=" and takes the rest of the URL, which works only while
    // the ticket is its last parameter.
    return url.substr(url.find("ticket=") + 7);
}

// A code that is certainly not the live one.
std::string otherCode(const std::string& code)
{
    // Enough while a test has a single code alive: whichever of the two values is returned, it
    // differs from that code.
    return code == "000000" ? "000001" : "000000";
}

using ApiTest = ServerTest;

TEST_F(ApiTest, IssueAnswersWithCodeRelayTicketAndToken)
{
    const auto answer = issue();

    ASSERT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.contentType, "application/json");
    EXPECT_THAT(codeOf(answer), MatchesRegex("[0-9]{6}"));
    EXPECT_THAT(
        urlOf(answer),
        MatchesRegex("ws://127\\.0\\.0\\.1:" + std::to_string(server().port()) + "/signal\\?ticket=" + hexSecret));
    EXPECT_EQ(answer.body.at("iceservers"), Json::parse(R"([{"urls":"stun:stun.example.org:3478"}])"));
    // The two sides get opposite roles: false for the one that asked for the code, true for the
    // one that joins it.
    EXPECT_EQ(answer.body.at("initiator"), false);
    EXPECT_THAT(tokenOf(answer), MatchesRegex(hexSecret));
}

TEST_F(ApiTest, JoinAnswersAsInitiatorWithItsOwnTicketAndToken)
{
    const auto issued = issue();

    const auto joined = join(codeOf(issued));

    ASSERT_EQ(joined.status, 200u);
    EXPECT_EQ(codeOf(joined), codeOf(issued));
    EXPECT_EQ(joined.body.at("initiator"), true);
    EXPECT_EQ(joined.body.at("iceservers"), Json::parse(R"([{"urls":"stun:stun.example.org:3478"}])"));
    EXPECT_THAT(ticketOf(joined), MatchesRegex(hexSecret));
    // Separate secrets keep the sides apart. If they were shared, the server could not tell a
    // returning sender from its receiver.
    EXPECT_NE(ticketOf(joined), ticketOf(issued));
    EXPECT_NE(tokenOf(joined), tokenOf(issued));
}

TEST_F(ApiTest, SenderRetryWithItsTokenGetsTheSameCodeWithAFreshTicket)
{
    const auto first = issue();

    // The token tells the server that this is the earlier sender, so it gives back the live code
    // instead of a new one, but with a ticket of its own for the new relay connection.
    const auto retry = issue(tokenOf(first));

    ASSERT_EQ(retry.status, 200u);
    EXPECT_EQ(codeOf(retry), codeOf(first));
    EXPECT_EQ(retry.body.at("initiator"), false);
    EXPECT_NE(ticketOf(retry), ticketOf(first));
    // The token of the retry's answer works for the next retry as well.
    EXPECT_EQ(codeOf(issue(tokenOf(retry))), codeOf(first));
}

TEST_F(ApiTest, SenderWithoutItsOwnTokenGetsANewCode)
{
    const auto first = issue();
    const auto joined = join(codeOf(first));

    // None of these is refused; each is treated as a new sender. The joiner's token is the telling
    // case: it is valid and belongs to this very code, yet it does not make its holder the sender.
    const struct {
        const char* name;
        std::string token;
    } cases[] = {
        {"no token", ""},
        {"unknown token", "0123456789abcdef0123456789abcdef"},
        {"the joiner's token", tokenOf(joined)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = issue(c.token);
        ASSERT_EQ(answer.status, 200u);
        EXPECT_NE(codeOf(answer), codeOf(first));
        EXPECT_NE(tokenOf(answer), tokenOf(first));
    }
}

TEST_F(ApiTest, ReceiverAskingAgainWithItsTokenIsAnsweredAgain)
{
    const auto issued = issue();
    const auto first = join(codeOf(issued));

    // The token is what makes this succeed: the first join still holds the place, and a join
    // without the token would get 409, as the next test shows.
    const auto again = join(codeOf(issued), tokenOf(first));

    ASSERT_EQ(again.status, 200u);
    EXPECT_EQ(codeOf(again), codeOf(issued));
    EXPECT_EQ(again.body.at("initiator"), true);
    EXPECT_NE(ticketOf(again), ticketOf(first));
    EXPECT_EQ(tokenOf(again), tokenOf(first));
}

TEST_F(ApiTest, SecondReceiverIsRefusedWhileTheFirstIsThereAndTakesItsPlaceOnceItHasGone)
{
    const auto issued = issue();
    const auto first = join(codeOf(issued));

    // Its ticket is about to be used.
    const auto whileDue = join(codeOf(issued));
    EXPECT_EQ(whileDue.status, 409u);
    EXPECT_EQ(whileDue.body.at("error"), "code in use");
    EXPECT_FALSE(whileDue.body.contains("key"));
    {
        // The block bounds the connection's life: `relay` closes at the closing brace, and that is
        // what frees the receiver's place.
        auto relay = connect(first);
        ASSERT_EQ(relay.status(), 101u);
        // Well past the few seconds an unused ticket holds the place, so the refusal that follows
        // rests on the open connection alone.
        server().advanceClock(std::chrono::seconds(60));
        // Its relay connection is open.
        EXPECT_EQ(join(codeOf(issued)).status, 409u);
    }
    // Gone: the connection closed. The server sees the close a moment later;
    // each refusal counts as a wrong guess, so only a few tries.
    HttpAnswer second;
    for (int poll = 0; poll < 10 && second.status != 200u; ++poll) {
        // A real pause, because the close travels through the socket and moving the server's clock
        // would not speed it up. Ten polls bound the wait to about a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        second = join(codeOf(issued));
    }
    ASSERT_EQ(second.status, 200u);
    EXPECT_NE(tokenOf(second), tokenOf(first));
    // The first one's token no longer keeps the place once the second has it.
    EXPECT_EQ(join(codeOf(issued), tokenOf(first)).status, 409u);
}

TEST_F(ApiTest, ReceiverThatNeverUsedItsTicketIsGoneAfterAFewSeconds)
{
    const auto issued = issue();
    const auto first = join(codeOf(issued));
    // Longer than the time a receiver has to use its ticket. The ticket was never used and no
    // connection is open, so nothing holds the place any more.
    server().advanceClock(std::chrono::seconds(6));

    const auto second = join(codeOf(issued));

    ASSERT_EQ(second.status, 200u);
    EXPECT_NE(tokenOf(second), tokenOf(first));
    // Giving the place away also voids the first receiver's ticket; otherwise two receivers could
    // reach the same sender.
    EXPECT_EQ(connect(first).status(), 403u);
}

TEST_F(ApiTest, AnswersBadRequestsWithAClientError)
{
    const std::string host = "Host: 127.0.0.1\r\n";
    // Written out as raw text, since several of them are not valid HTTP and an ordinary client
    // could not send them. A code of the wrong form is answered just like one that was never
    // issued, with 404.
    const struct {
        const char* name;
        std::string request;
        std::string statusLine;
    } cases[] = {
        {"code never issued", "GET /key/000000 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found"},
        {"code too short", "GET /key/12345 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found"},
        {"code too long", "GET /key/1234567 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found"},
        {"code not digits", "GET /key/12a456 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found"},
        {"empty code", "GET /key/ HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found"},
        {"unknown path", "GET /keys HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found"},
        {"page by another method", "POST / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
         "HTTP/1.1 404 Not Found"},
        {"relay without upgrade", "GET /signal HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 426 Upgrade Required"},
        {"other method", "POST /key HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"target not a path", "GET key HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"broken escape", "GET /key?os=%zz HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"not HTTP", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"request with a body", "GET /key HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello",
         "HTTP/1.1 400 Bad Request"},
        {"header too large", "GET /key HTTP/1.1\r\n" + host + "X-Filler: " + std::string(9000, 'x') + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the status line is compared. The trace names the failing case, as the loop has a
        // single check for all of them.
        EXPECT_EQ(client().exchangeRaw(c.request), c.statusLine);
    }
    // Still serving.
    EXPECT_EQ(issue().status, 200u);
}

TEST_F(ApiTest, ErrorAnswersAreJsonWithoutKey)
{
    // No code has been issued in this test, so any code is unknown.
    const auto answer = join("000000");

    EXPECT_EQ(answer.status, 404u);
    EXPECT_EQ(answer.contentType, "application/json");
    ASSERT_TRUE(answer.body.is_object());
    // A client can tell a refusal by the missing "key" as well as by the status.
    EXPECT_FALSE(answer.body.contains("key"));
}

// The base64 SHA-256 of what lies between `open` and `close` in `page`, as a
// Content-Security-Policy names an inline element.
std::string inlineHash(const std::string& page, const std::string& open, const std::string& close)
{
    const auto start = page.find(open);
    // When `open` is missing, start is npos and this search finds nothing either, so the check
    // below covers both.
    const auto end = page.find(close, start);
    if (start == std::string::npos || end == std::string::npos) {
        // This text cannot occur in a policy, so the caller's substring check fails, and its
        // message says which element is missing.
        return "(no " + open + " element)";
    }
    // Cuts out exactly what stands between the tags, as browsers hash every byte, line breaks
    // included. In "<style>a{}</style>" start is 0 and end is 10, so 10 - 0 - 7 = 3 characters
    // remain: "a{}".
    const std::string text = page.substr(start + open.size(), end - start - open.size());
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // Base64 turns each started group of 3 bytes into 4 characters: for 32 bytes (32 + 2) / 3 = 11
    // groups, so 44 characters. The extra byte takes the terminating NUL that EVP_EncodeBlock
    // writes, and the resize below drops it again.
    std::string encoded(4 * ((sizeof digest + 2) / 3) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, sizeof digest);
    encoded.resize(encoded.size() - 1);
    return "'sha256-" + encoded + "'";
}

TEST_F(ApiTest, RootServesThePageWhoseOwnScriptAndStyleAloneThePolicyAllows)
{
    // The query must not change what is served: a link that carries a code gets the same page and
    // the same policy.
    for (const std::string target : {"/", "/?code=123456"}) {
        SCOPED_TRACE(target);
        const auto answer = client().get(target);

        ASSERT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.contentType, "text/html; charset=utf-8");
        EXPECT_TRUE(answer.text.starts_with("<!doctype html>")) << answer.text.substr(0, 40);
        EXPECT_EQ(answer.headers.at("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(answer.headers.at("Referrer-Policy"), "no-referrer");
        // The hashes are computed from the page just received, so a page changed without its
        // policy fails here, where a browser would refuse to run the script. The ";" right after
        // each hash shows that no second source is allowed beside it.
        const std::string policy = answer.headers.at("Content-Security-Policy");
        EXPECT_THAT(policy, ::testing::StartsWith("default-src 'none';"));
        EXPECT_THAT(policy,
                    ::testing::HasSubstr("script-src " + inlineHash(answer.text, "<script>", "</script>") + ";"));
        EXPECT_THAT(policy, ::testing::HasSubstr("style-src " + inlineHash(answer.text, "<style>", "</style>") + ";"));
        EXPECT_THAT(policy, ::testing::HasSubstr("frame-ancestors 'none'"));
    }
    // The API beside it is untouched.
    EXPECT_EQ(issue().status, 200u);
}

class RateLimitTest : public ServerTest {
protected:
    ServerConfig config() const override
    {
        // Starts from the base fixture's settings and changes only the limits, here and in the
        // fixtures below, so everything else behaves as in the other tests.
        ServerConfig config = ServerTest::config();
        config.limits.failedJoinsPerMinute = 20;
        config.limits.newCodesPerMinute = 5;
        return config;
    }
};

TEST_F(RateLimitTest, FailedJoinsHoldTheAddressBackForAMinute)
{
    const auto issued = issue();
    const std::string unknown = otherCode(codeOf(issued));
    // Uses up the allowance exactly: all 20 guesses are still answered with 404, and the next
    // request is the first to be held back.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ASSERT_EQ(join(unknown).status, 404u);
    }

    // Even the right code gets 429. An answer that differed for it would let a guesser who is over
    // the limit go on testing codes.
    const auto heldBack = join(codeOf(issued));
    EXPECT_EQ(heldBack.status, 429u);
    // A whole number of seconds above zero; "0" would invite the client to retry at once.
    EXPECT_THAT(heldBack.retryAfter, MatchesRegex("[1-9][0-9]*"));
    EXPECT_FALSE(heldBack.body.contains("key"));
    EXPECT_EQ(join(unknown).status, 429u);
    // Successful joins do not count against an address.
    server().advanceClock(std::chrono::seconds(61));
    std::string token;
    // 25 joins are more than the 20 failures allowed, so they pass only if successes are not
    // counted. Each round hands on the token of the last one; without it the second join would be
    // refused with 409 because the place is taken.
    for (int attempt = 0; attempt < 25; ++attempt) {
        const auto joined = join(codeOf(issued), token);
        ASSERT_EQ(joined.status, 200u);
        token = tokenOf(joined);
    }
}

TEST_F(RateLimitTest, RefusedSecondReceiversCountAsWrongGuesses)
{
    const auto issued = issue();
    ASSERT_EQ(join(codeOf(issued)).status, 200u);
    // The successful join above is not counted, so these 20 refusals alone reach the limit.
    // Counting them keeps a guesser from learning for free, through 409, that a code exists.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ASSERT_EQ(join(codeOf(issued)).status, 409u);
    }

    EXPECT_EQ(join(codeOf(issued)).status, 429u);
}

class TotalRateLimitTest : public ServerTest {
protected:
    // The total is deliberately no multiple of the share per address: two addresses use up 5 each,
    // the third gets 2, and the limit is met in the middle of its turn.
    static constexpr std::size_t perAddress = 5;
    static constexpr std::size_t inAll = 12;

    ServerConfig config() const override
    {
        ServerConfig config = ServerTest::config();
        config.limits.failedJoinsPerMinute = perAddress;
        config.limits.failedJoinsPerMinuteInAll = inAll;
        return config;
    }
};

TEST_F(TotalRateLimitTest, ManyAddressesTogetherGetNoMoreWrongGuessesAMinuteThanTheTotal)
{
    const auto issued = issue();
    const std::string unknown = otherCode(codeOf(issued));
    std::size_t counted = 0;
    std::size_t heldBack = 0;
    // Each loopback address guesses up to its own limit.
    for (int source = 2; source < 8; ++source) {
        TestClient from(server().port(), nullptr, "127.0.0." + std::to_string(source));
        for (std::size_t attempt = 0; attempt < perAddress; ++attempt) {
            const unsigned status = from.get("/key/" + unknown).status;
            // Any other status would be added to the wrong counter, so it ends the test.
            ASSERT_TRUE(status == 404u || status == 429u) << status;
            (status == 404u ? counted : heldBack) += 1;
        }
    }

    EXPECT_EQ(counted, inAll);
    // Six addresses make 30 guesses, 12 are counted, and the remaining 18 are held back.
    EXPECT_EQ(heldBack, 6 * perAddress - inAll);
    // While the total is spent, even a new address with the right code waits.
    TestClient fresh(server().port(), nullptr, "127.0.0.9");
    // This address has made no guess of its own, so only the total can be what stops it.
    EXPECT_EQ(fresh.get("/key/" + codeOf(issued)).status, 429u);
    server().advanceClock(std::chrono::seconds(61));
    EXPECT_EQ(fresh.get("/key/" + codeOf(issued)).status, 200u);
}

TEST_F(RateLimitTest, NewCodesAreLimitedPerAddressButRetriesAreNot)
{
    const auto first = issue();
    // Starts at 1 because the code issued above is the first of the five allowed in a minute.
    for (int count = 1; count < 5; ++count) {
        ASSERT_EQ(issue().status, 200u);
    }

    EXPECT_EQ(issue().status, 429u);
    // The allowance is spent, yet a sender with its token still gets its code back, since a retry
    // creates none. Otherwise a sender on a poor connection could lock itself out.
    EXPECT_EQ(codeOf(issue(tokenOf(first))), codeOf(first));
    server().advanceClock(std::chrono::seconds(61));
    EXPECT_EQ(issue().status, 200u);
}

class ExpiryTest : public ServerTest {
protected:
    static constexpr std::chrono::seconds timeToLive{600};

    ServerConfig config() const override
    {
        ServerConfig config = ServerTest::config();
        config.codeTtl = timeToLive;
        return config;
    }
};

TEST_F(ExpiryTest, IdleCodeExpiresWithItsTicketsAndToken)
{
    const auto issued = issue();
    // 595 of the 600 seconds pass, so the code is still alive when the receiver joins.
    server().advanceClock(timeToLive - std::chrono::seconds(5));
    const auto joined = join(codeOf(issued)); // activity restarts the idle time
    ASSERT_EQ(joined.status, 200u);

    // A full lifetime without any activity. The join opened no relay connection, so nothing keeps
    // the code alive.
    server().advanceClock(timeToLive);

    // An expired code looks just like one that never existed.
    EXPECT_EQ(join(codeOf(issued)).status, 404u);
    EXPECT_EQ(connect(joined).status(), 403u);
    // The old token has gone with its code, so the sender is treated as a new one and receives a
    // new token instead of an error.
    const auto afterwards = issue(tokenOf(issued));
    ASSERT_EQ(afterwards.status, 200u);
    EXPECT_NE(tokenOf(afterwards), tokenOf(issued));
}

TEST_F(ExpiryTest, OpenRelayConnectionKeepsItsCodeAlive)
{
    const auto issued = issue();
    // Held in a variable to the end of the test, because it is the open connection that keeps the
    // code from expiring.
    auto sender = connect(issued);
    ASSERT_EQ(sender.status(), 101u);

    // Half an hour, three times what an idle code survives.
    server().advanceClock(timeToLive * 3);

    const auto joined = join(codeOf(issued));
    ASSERT_EQ(joined.status, 200u);
    EXPECT_EQ(codeOf(joined), codeOf(issued));
}

// What a sender that embeds the rendezvous tells it about its receiver,
// played by the test.
class SenderSays : public CodeOffers {
public:
    // This sender offers no codes of its own and, below, proves none, so codes come only from the
    // API calls of the test.
    std::vector<CodeOffer> offersFor(std::string_view) override { return {}; }
    std::optional<std::string> provenCode(std::string_view, std::string_view) override { return std::nullopt; }
    bool receiverOnChannel(const std::string&) override { return onChannel; }
    void receiverChallenged(const std::string& code) override
    {
        challenged.push_back(code);
        // The outcome is there at once: a receiver that answers stays on the channel, one that
        // does not is off it when the server next asks.
        onChannel = answersChallenge;
    }
    // Never pending, since receiverChallenged() has already settled the matter and there is
    // nothing to wait for.
    bool challengePending(const std::string&) override { return false; }
    void receiverReplaced(const std::string& code) override { replaced.push_back(code); }
    // Hands over the list and leaves an empty one behind, so each failed proof is reported, and
    // counted, only once.
    std::vector<std::string> takeFailedProofs() override { return std::exchange(failedProofs, {}); }

    // Atomic because the test sets it directly while the server is running and may be asking for
    // it.
    std::atomic<bool> onChannel = false;
    bool answersChallenge = true;
    std::vector<std::string> challenged;
    std::vector<std::string> replaced;
    std::vector<std::string> failedProofs;
};

class SendersRendezvousTest : public ServerTest {
protected:
    ServerConfig config() const override
    {
        ServerConfig config = ServerTest::config();
        config.codeOffers = sender;
        // Low enough for the three failed proofs of the last test to reach it, while the first
        // test causes only one refusal.
        config.limits.failedJoinsPerMinute = 3;
        return config;
    }

    // Joined once, its receiver then on a proven channel with its relay connection closed.
    std::string joinedCode()
    {
        const auto issued = issue();
        const auto first = join(codeOf(issued));
        EXPECT_EQ(first.status, 200u);
        // The returned connection is a temporary and closes at the end of this statement. It uses
        // up the ticket, so from here on only the sender's word that its receiver is on the
        // channel holds the place.
        connect(first);
        sender->onChannel = true;
        return codeOf(issued);
    }

    // Shared with the server through its configuration, so what a test sets here is what the
    // server is told, and the calls it makes are recorded here.
    std::shared_ptr<SenderSays> sender = std::make_shared<SenderSays>();
};

TEST_F(SendersRendezvousTest, SecondReceiverTakesThePlaceOnlyOfAReceiverThatNoLongerAnswers)
{
    // Both rounds run against the same server, each with a new code, so the recorded calls are
    // cleared in between.
    for (const bool stillThere : {true, false}) {
        SCOPED_TRACE(stillThere ? "the receiver answers" : "the receiver is gone");
        sender->answersChallenge = stillThere;
        sender->challenged.clear();
        sender->replaced.clear();
        const std::string code = joinedCode();

        const auto second = join(code);

        // The receiver is challenged once in either round; only its answer decides. If it answers,
        // the newcomer gets 409 and nobody is replaced. If it does not, the newcomer gets 200 and
        // the sender is told of the replacement.
        EXPECT_EQ(sender->challenged, std::vector<std::string>{code});
        EXPECT_EQ(second.status, stillThere ? 409u : 200u);
        EXPECT_EQ(sender->replaced, stillThere ? std::vector<std::string>{} : std::vector<std::string>{code});
    }
}

TEST_F(SendersRendezvousTest, AChannelThatFailedItsProofCountsAsAWrongGuessOfWhoJoined)
{
    const std::string code = joinedCode();
    // With the receiver off the channel the place is no longer taken, so the refusal below comes
    // from the limit and not from a code in use.
    sender->onChannel = false;
    // Three joins that then failed the proof on the channel: the limit of the address.
    sender->failedProofs = {code, code, code};

    // The server collects the failed proofs before it judges this join. Three of them reach the
    // limit of 3 for the address that had joined with the code, so even the right code is answered
    // with 429.
    EXPECT_EQ(join(code).status, 429u);
}

} // namespace
} // namespace tessaport::test
