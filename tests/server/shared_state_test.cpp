// Several instances of the server sharing their state through one Redis, as
// behind a load balancer: codes, tokens, limits and waiting messages belong to
// all of them, and losing Redis or an instance loses nothing that Redis kept.

#include "server/redis_address.hpp"
#include "server/redis_server.hpp"
#include "server/redis_store.hpp"
#include "server/test_server.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace tessaport::test {
namespace {

using namespace std::chrono_literals;

// Small enough to reach in a few requests. The total lies above the limit of one address, so a
// test that guesses from a single address meets its own limit of 6 first.
constexpr std::size_t failedJoinsLimit = 6;
constexpr std::size_t failedJoinsInAll = 20;

// The index is the last digit of the uuid and tells messages of one type apart. It has to stay
// within 0 to 9: the final group has eleven zeros before it and is twelve digits long.
Json message(const std::string& type, const std::string& code, int index = 0)
{
    return {{"type", type}, {"key", code}, {"uuid", "5d3f0c1e-0000-4000-8000-00000000000" + std::to_string(index)}};
}

std::string codeOf(const HttpAnswer& answer)
{
    return answer.body.at("key").get<std::string>();
}

std::string tokenOf(const HttpAnswer& answer)
{
    return answer.body.at("access_token").get<std::string>();
}

std::string urlOf(const HttpAnswer& answer)
{
    return answer.body.at("signalserver").get<std::string>();
}

class SharedStateTest : public ::testing::Test {
protected:
    // Runs while the members are being initialised, once for each instance, so it may use only
    // what is declared before them: redis.
    ServerConfig config() const
    {
        ServerConfig config;
        config.makeStore = redisStore(parseRedisUrl(redis.url()).value(), "");
        config.limits.failedJoinsPerMinute = failedJoinsLimit;
        config.limits.failedJoinsPerMinuteInAll = failedJoinsInAll;
        return config;
    }

    HttpAnswer issue(TestClient& client, const std::string& token = {})
    {
        auto answer = client.get("/key", token);
        // Only a 200 is read for a code. Keeping the codes is what lets unknownCode() pick one
        // that was not issued, so tests should ask for codes through this method.
        if (answer.status == 200) {
            issuedCodes.insert(codeOf(answer));
        }
        return answer;
    }

    // Without a token the caller counts as a new receiver; with the token of an earlier join it is
    // the same receiver coming back.
    static HttpAnswer join(TestClient& client, const std::string& code, const std::string& token = {})
    {
        return client.get("/key/" + code, token);
    }

    // Issues codes until the instance has reached Redis.
    void waitUntilServing(TestClient& client)
    {
        // Each successful wait also issues a code, which issue() records. ASSERT_TRUE leaves only
        // this helper when the time runs out; the caller goes on.
        ASSERT_TRUE(waitUntil([&] { return issue(client).status == 200; }, 30s));
    }

    // A code that no instance has issued.
    std::string unknownCode() const
    {
        // Takes the lowest six-digit number not yet issued: with 100000 in the set the answer is
        // 100001. The set holds only a few codes, so the loop ends quickly.
        for (int n = 0;; ++n) {
            std::string code = std::to_string(100000 + n);
            if (!issuedCodes.contains(code)) {
                return code;
            }
        }
    }

    void SetUp() override
    {
        waitUntilServing(firstClient);
        waitUntilServing(secondClient);
    }

    // The order of these members matters. config() needs the URL of redis, and the clients need
    // the ports of the servers. Destruction runs the other way, so both servers are gone before
    // their Redis.
    RedisServer redis;
    TestServer first{config()};
    TestServer second{config()};
    TestClient firstClient{first.port()};
    TestClient secondClient{second.port()};
    std::set<std::string> issuedCodes;
};

TEST_F(SharedStateTest, DevicesOnDifferentInstancesMeetUnderOneCode)
{
    const auto issued = issue(firstClient);
    const std::string code = codeOf(issued);
    // RelayClient connects to the port named in the URL; the client passed along lends only its
    // I/O context and TLS settings. Status 101 means that the upgrade to a WebSocket was accepted.
    RelayClient sender(firstClient, urlOf(issued));
    ASSERT_EQ(sender.status(), 101u);
    // Sent before the receiver exists: they wait for it, in order.
    const std::vector<Json> early{message("peer", code), message("candidate", code, 1), message("candidate", code, 2)};
    for (const auto& each : early) {
        sender.send(each);
    }

    const auto joined = join(secondClient, code);
    ASSERT_EQ(joined.status, 200u);
    EXPECT_TRUE(joined.body.at("initiator").get<bool>());
    RelayClient receiver(secondClient, urlOf(joined));
    ASSERT_EQ(receiver.status(), 101u);
    for (const auto& expected : early) {
        EXPECT_EQ(receiver.receiveJson(), expected);
    }
    // Written by hand, with a space after the first comma, and compared as text below: a relay
    // that parsed and rewrote the message would lose the space and fail here.
    const std::string offer = R"({"key":")" + code + R"(", "type":"offer", "sdp":"v=0\r\n"})";
    receiver.sendText(offer);
    EXPECT_EQ(sender.receive(), offer);
    sender.send(message("answer", code));
    EXPECT_EQ(receiver.receiveJson(), message("answer", code));

    // The receiver comes back through the other instance: its older connection
    // is replaced, and the sender's exchange with it is over; the sender's
    // next connection meets the newer one.
    const auto again = join(firstClient, code, tokenOf(joined));
    ASSERT_EQ(again.status, 200u);
    EXPECT_EQ(tokenOf(again), tokenOf(joined));
    RelayClient newer(firstClient, urlOf(again));
    ASSERT_EQ(newer.status(), 101u);
    EXPECT_TRUE(receiver.receiveClose());
    // Sent on the sender's old connection, after the receiver has been replaced. The newer
    // receiver must not get it, which the last line of this test checks.
    sender.send(message("candidate", code, 3));
    const auto reissued = issue(secondClient, tokenOf(issued));
    ASSERT_EQ(reissued.status, 200u);
    RelayClient senderAgain(secondClient, urlOf(reissued));
    ASSERT_EQ(senderAgain.status(), 101u);
    EXPECT_TRUE(sender.receiveClose());
    senderAgain.send(message("candidate", code, 4));
    // receiveJson() takes the next message in line, so finding number 4 here also shows that
    // number 3 was not delivered ahead of it.
    EXPECT_EQ(newer.receiveJson(), message("candidate", code, 4));
}

TEST_F(SharedStateTest, WrongGuessesCountOnEveryInstance)
{
    const std::string guess = unknownCode();
    // The guesses alternate, three to each instance. Counters kept by each instance would stand at
    // 3, and the next guess would still get 404; only a shared count has reached 6 by then.
    for (std::size_t attempt = 0; attempt < failedJoinsLimit; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(join(attempt % 2 == 0 ? firstClient : secondClient, guess).status, 404u);
    }
    for (TestClient* client : {&firstClient, &secondClient}) {
        const auto refused = join(*client, guess);
        EXPECT_EQ(refused.status, 429u);
        EXPECT_FALSE(refused.retryAfter.empty());
    }
}

TEST_F(SharedStateTest, WrongGuessesFromManyAddressesCountTowardsOneTotalOnEveryInstance)
{
    const std::string guess = unknownCode();
    std::size_t counted = 0;
    // Ten addresses, each below its own limit, half of them on each instance.
    for (int source = 2; source < 12; ++source) {
        TestClient from(source % 2 == 0 ? first.port() : second.port(), nullptr, "127.0.0." + std::to_string(source));
        for (std::size_t attempt = 0; attempt + 1 < failedJoinsLimit; ++attempt) {
            const unsigned status = join(from, guess).status;
            ASSERT_TRUE(status == 404u || status == 429u) << status;
            counted += status == 404u ? 1 : 0;
        }
    }
    EXPECT_EQ(counted, failedJoinsInAll);
}

// Sends 24 guesses at once from one address. If the limit were checked and counted in separate
// steps, several guesses could pass on the same old count; exactly 6 may get 404, and the other 18
// must get 429.
TEST_F(SharedStateTest, WrongGuessesSentTogetherPassTheLimitNoMoreThanOneByOne)
{
    const std::string guess = unknownCode();
    constexpr int guesses = 4 * failedJoinsLimit;
    // Sized before the threads start, so each one writes to its own element without a lock and
    // nothing is reallocated under them.
    std::vector<unsigned> statuses(guesses);
    std::vector<std::thread> guessers;
    for (int index = 0; index < guesses; ++index) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        guessers.emplace_back([&, index] {
            // Each thread has its own client, as a client runs its requests on an I/O context of
            // its own.
            TestClient from(index % 2 == 0 ? first.port() : second.port());
            statuses[index] = join(from, guess).status;
        });
    }
    // Joined before any assertion: leaving the test with a running thread in the vector would end
    // the whole program.
    for (auto& guesser : guessers) {
        guesser.join();
    }

    std::size_t counted = 0;
    for (const unsigned status : statuses) {
        ASSERT_TRUE(status == 404u || status == 429u) << status;
        counted += status == 404u ? 1 : 0;
    }
    EXPECT_EQ(counted, failedJoinsLimit);
}

TEST_F(SharedStateTest, SecondReceiverOnAnotherInstanceWaitsUntilTheFirstHasGone)
{
    const auto issued = issue(firstClient);
    const std::string code = codeOf(issued);
    const auto joined = join(secondClient, code);
    ASSERT_EQ(joined.status, 200u);
    // The receiver's place is taken from the join on, before it has opened a relay.
    EXPECT_EQ(join(firstClient, code).status, 409u);
    // The receiver itself, with its token, is always answered.
    const auto again = join(firstClient, code, tokenOf(joined));
    ASSERT_EQ(again.status, 200u);
    {
        // The relay lives only in this block. Its end closes the connection, which is what frees
        // the place for the tries below.
        RelayClient receiver(secondClient, urlOf(again));
        ASSERT_EQ(receiver.status(), 101u);
        EXPECT_EQ(join(firstClient, code).status, 409u);
    }

    // Each refusal counts as a wrong guess: few tries, while Redis hears of the close.
    HttpAnswer taken;
    // Two refusals came before this loop and it adds three at most, which makes five, so the limit
    // of 6 is not what refuses a try. More polls would run into it.
    for (int poll = 0; poll < 3 && taken.status != 200u; ++poll) {
        std::this_thread::sleep_for(300ms);
        taken = join(firstClient, code);
    }
    ASSERT_EQ(taken.status, 200u);
    // A new token shows that the place went to a new receiver and was not handed back to the first
    // one.
    EXPECT_NE(tokenOf(taken), tokenOf(joined));
}

TEST_F(SharedStateTest, WithoutRedisRequestsAreRefusedAndRelaysCloseUntilItReturns)
{
    const auto issued = issue(firstClient);
    const std::string code = codeOf(issued);
    const auto joined = join(secondClient, code);
    RelayClient sender(firstClient, urlOf(issued));
    RelayClient receiver(secondClient, urlOf(joined));
    // One delivered message proves that the relay works across both instances before Redis is
    // stopped, so the closes below come from the loss of Redis.
    sender.send(message("peer", code));
    ASSERT_EQ(receiver.receiveJson(), message("peer", code));
    // A ticket that has not been used yet.
    const auto unused = issue(secondClient);

    redis.stop();

    EXPECT_TRUE(sender.receiveClose());
    EXPECT_TRUE(receiver.receiveClose());
    // Each way in is tried: a new code, a join, a return with a token and a relay with an unused
    // ticket. All have to say 503, so that a device can tell an outage from a wrong code.
    EXPECT_EQ(issue(firstClient).status, 503u);
    EXPECT_EQ(join(secondClient, code).status, 503u);
    EXPECT_EQ(issue(secondClient, tokenOf(issued)).status, 503u);
    EXPECT_EQ(RelayClient(secondClient, urlOf(unused)).status(), 503u);

    redis.start();

    // Each instance has to find Redis again by itself, so both are waited for. From here on the
    // test uses new codes only and does not depend on what Redis kept over the stop.
    waitUntilServing(firstClient);
    waitUntilServing(secondClient);
    const auto fresh = issue(secondClient);
    const auto freshJoin = join(firstClient, codeOf(fresh));
    ASSERT_EQ(freshJoin.status, 200u);
    RelayClient freshSender(secondClient, urlOf(fresh));
    RelayClient freshReceiver(firstClient, urlOf(freshJoin));
    // This time the receiver speaks first, so the other direction is covered too.
    freshReceiver.send(message("peer", codeOf(fresh)));
    EXPECT_EQ(freshSender.receiveJson(), message("peer", codeOf(fresh)));
}

// An instance as its own process, so that it can be killed.
class ServerProgram {
public:
    ServerProgram(std::uint16_t port, const std::string& redisUrl, const std::filesystem::path& output)
        : process_(TESSAPORT_SERVER_PROGRAM, {"--listen", "127.0.0.1:" + std::to_string(port), "--redis", redisUrl},
                   ChildProcess::Environment{}, output)
    {
        // Returns only once the program has printed its address, so callers can connect at once.
        // That line says nothing about Redis, so the test still waits for a first code.
        const std::regex listening("listening on http://");
        if (!waitUntil([&] { return std::regex_search(process_.output(), listening); }, 30s)) {
            throw std::runtime_error("tessaport-server did not start");
        }
    }

    void kill()
    {
        // SIGKILL cannot be caught, so the program gets no chance to close its relays or tidy up
        // in Redis. Waiting for its exit frees the port for the next program.
        process_.signal(SIGKILL);
        process_.waitForExit(30s);
    }

private:
    ChildProcess process_;
};

TEST_F(SharedStateTest, KilledInstanceIsRestartedAndRetriesKeepTheirCodeAndToken)
{
    // Chosen once and kept for the restart, so that programClient reaches the second process as
    // well. It also keeps the output files of different runs apart.
    const std::uint16_t port = freeLoopbackPort();
    const auto output = std::filesystem::temp_directory_path() / ("tessaport-server-" + std::to_string(port));
    std::optional<ServerProgram> program(std::in_place, port, redis.url(), output);
    TestClient programClient(port);
    waitUntilServing(programClient);

    const auto issued = issue(programClient);
    const std::string code = codeOf(issued);
    std::optional<RelayClient> sender(std::in_place, programClient, urlOf(issued));
    ASSERT_EQ(sender->status(), 101u);
    sender->send(message("peer", code));
    // Waits until the message is stored for the receiver, who has not come yet.
    ASSERT_TRUE(waitUntil([&] { return redis.command({"LLEN", "tessaport:queue:" + code + ":1"}) == "1"; }, 30s));

    program->kill();
    sender.reset();
    // emplace() destroys the killed program's object before it starts the new one with the same
    // port and output file.
    program.emplace(port, redis.url(), output);

    // The receiver comes through the other instance and finds the waiting message.
    const auto joined = join(secondClient, code);
    ASSERT_EQ(joined.status, 200u);
    RelayClient receiver(secondClient, urlOf(joined));
    EXPECT_EQ(receiver.receiveJson(), message("peer", code));

    // Both retry through the restarted instance with their tokens.
    const auto reissued = issue(programClient, tokenOf(issued));
    ASSERT_EQ(reissued.status, 200u);
    EXPECT_EQ(codeOf(reissued), code);
    EXPECT_EQ(tokenOf(reissued), tokenOf(issued));
    const auto rejoined = join(programClient, code, tokenOf(joined));
    ASSERT_EQ(rejoined.status, 200u);
    EXPECT_EQ(tokenOf(rejoined), tokenOf(joined));

    // The receiver's relay on the other instance has stayed open all along, so this message
    // crosses from the restarted process to a connection older than the retry.
    RelayClient retried(programClient, urlOf(reissued));
    ASSERT_EQ(retried.status(), 101u);
    retried.send(message("answer", code));
    EXPECT_EQ(receiver.receiveJson(), message("answer", code));
    // The program has to be gone before its output file is removed.
    program.reset();
    std::filesystem::remove(output);
}

} // namespace
} // namespace tessaport::test
