// Whole transfers between a sending and a receiving task of this process that
// meet through the rendezvous server, as two devices would: the API over
// HTTP, signaling over WebSockets, the items over a real data channel.

#include "stub_http_server.hpp"
#include "stub_websocket_server.hpp"

#include "server/test_server.hpp"
#include "transfer/breakable_peer_connections.hpp"
#include "transfer/byte_pattern.hpp"
#include "transfer/scratch_folder.hpp"
#include "transfer/send_paths_task.hpp"
#include "transfer/send_text_task.hpp"
#include "transfer/transfer_pair.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <set>

namespace tessaport::test {
namespace {

// Runs a task that has no peer to its result; nullopt when it never ends.
std::optional<TaskResult> runAlone(TransferTask& task)
{
    // The completion handler stops the loop, because other pending work could keep run_for going
    // for the whole time limit. If the limit passes first, the handler has not run and the result
    // stays empty.
    boost::asio::io_context loop;
    std::optional<TaskResult> result;
    boost::asio::co_spawn(loop, task.run(), [&](std::exception_ptr, TaskResult r) {
        result = r;
        loop.stop();
    });
    loop.run_for(TransferPair::timeLimit);
    return result;
}

// Gives each test a rendezvous server on its own port, settings that point to it and a scratch
// folder. Tests put the settings into their tasks before running them, alone or as a pair.
class TransferThroughServerTest : public ::testing::Test {
protected:
    TestServer server{ServerConfig{}};
    // Reads the port of `server`, so it has to stay declared after it: members are initialized in
    // the order of declaration.
    RendezvousSettings throughServer{.apiUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/"};
    ScratchFolder scratch;

    std::filesystem::path target() const { return scratch / "target"; }
};

TEST_F(TransferThroughServerTest, FilesAndAFolderArriveWithTheirBytes)
{
    // 3 MiB and 17 bytes, 3145745 in all. The odd size cannot be split evenly into blocks of a
    // power of two, so a shorter last piece is covered too.
    const std::string big = randomContent(3 * 1024 * 1024 + 17, 1);
    const std::string small = "a few bytes";
    const auto bigPath = scratch.write("source/big.bin", big);
    scratch.write("source/Notes/today.txt", small);
    // One path is a file and the other a folder. The folder has to arrive under its own name, so
    // today.txt is expected in target/Notes and not directly in target.
    auto sender = std::make_shared<SendPathsTask>(
        std::vector<std::string>{bigPath.string(), (scratch / "source/Notes").string()});
    sender->rendezvous = throughServer;

    TransferPair pair;
    const PairOutcome outcome = pair.run(sender, target().string());

    // Asserted and not just expected, since comparing files after a failed transfer would only add
    // noise.
    ASSERT_EQ(outcome.sent, TaskResult::success);
    ASSERT_EQ(outcome.received, TaskResult::success);
    EXPECT_EQ(readFile(target() / "big.bin"), big);
    EXPECT_EQ(readFile(target() / "Notes/today.txt"), small);
}

TEST_F(TransferThroughServerTest, BrokenChannelIsRetriedUnderTheSameCodeAndTheItemResumed)
{
    BreakablePeerConnections channels;
    // 24 MiB leave room for the channel to break while the item is still under way.
    const std::string content = randomContent(24 * 1024 * 1024, 5);
    auto sender =
        std::make_shared<SendPathsTask>(std::vector<std::string>{scratch.write("source/big.bin", content).string()});
    sender->rendezvous = throughServer;
    std::set<std::string> codes;
    // A set keeps one entry however often the same code is reported. Two attempts with one code
    // give codesReported 2 and a set of size 1, while a new code on the retry would make it 2.
    sender->onCode = [&](const std::string& code) { codes.insert(code); };
    TransferPair pair;
    BreakMidItem breakMidItem;
    breakMidItem.install(pair, channels);
    const PairOutcome outcome = pair.run(sender, target().string());

    // Without this check the test could pass on a transfer that was never interrupted.
    ASSERT_TRUE(breakMidItem.broken);
    ASSERT_EQ(outcome.sent, TaskResult::success);
    ASSERT_EQ(outcome.received, TaskResult::success);
    EXPECT_GE(outcome.codesReported, 2) << "each attempt asks the server again";
    EXPECT_EQ(codes.size(), 1u) << "the retrying sender shows its token and keeps its code";
    // An item sent again from its beginning would give 0 here.
    EXPECT_GT(breakMidItem.resumedFrom, 0);
    EXPECT_EQ(readFile(target() / "big.bin"), content);
}

TEST_F(TransferThroughServerTest, UnknownCodeIsAWrongKey)
{
    // The code is well formed, but no sender has asked this fresh server for one, so the refusal
    // has to come from the lookup.
    auto receiver = std::make_shared<ReceiveTask>("000000", target().string());
    receiver->rendezvous = throughServer;
    const auto result = runAlone(*receiver);

    EXPECT_EQ(result, TaskResult::failed);
    EXPECT_EQ(receiver->error(), TaskError::wrongKey);
}

// How the services behind TESSAPORT_API_URL fail, for one sending task.
struct ServiceFailure {
    // Also becomes the suffix of the test's name, where GoogleTest accepts only letters, digits
    // and underscores.
    std::string name;
    // Sets up the failing services and gives the API URL to use.
    std::function<std::string(std::vector<std::shared_ptr<void>>& keep)> setUp;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages;
// otherwise it would dump the bytes of the struct.
void PrintTo(const ServiceFailure& c, std::ostream* out)
{
    *out << c.name;
}

std::string unusedPort()
{
    // Port 0 lets the system pick a free port. The acceptor closes on return, so a connection to
    // that port then finds no listener.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return std::to_string(probe.local_endpoint().port());
}

// An API stub whose answer names `signalServer`.
std::string apiNaming(const std::string& signalServer, std::vector<std::shared_ptr<void>>& keep)
{
    Json answer{{"key", "123456"}, {"signalserver", signalServer}, {"initiator", false}, {"access_token", "t"}};
    auto api = std::make_shared<StubHttpServer>(StubHttpServer::Reply{200, answer.dump()});
    // The caller's list keeps the stub alive, because the URL returned is of use only while the
    // server behind it runs.
    keep.push_back(api);
    return api->url();
}

class ServiceFailureTest : public ::testing::TestWithParam<ServiceFailure> {};

TEST_P(ServiceFailureTest, EndsTheTaskWithANetworkErrorAfterOneAttempt)
{
    // Holds stubs of different types; a shared_ptr<void> still runs the right destructor. It is
    // declared before the sender, so the services outlast the task that talks to them.
    std::vector<std::shared_ptr<void>> services;
    auto sender = std::make_shared<SendTextTask>("hello");
    sender->rendezvous.apiUrl = GetParam().setUp(services);
    int codes = 0;
    sender->onCode = [&](const std::string&) { ++codes; };
    const auto result = runAlone(*sender);

    EXPECT_EQ(result, TaskResult::failed);
    EXPECT_EQ(sender->error(), TaskError::connectServer);
    // A second attempt that reached the API would report a code again. The API failures give no
    // code to report, the signaling failures at most one.
    EXPECT_LE(codes, 1);
}

// The cases move the failure step by step further into the setup: no API, an API that answers 500,
// no signaling server, and a signaling server that is lost after the connection. All must end in
// the same error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceFailureTest,
    ::testing::Values(ServiceFailure{"api_unreachable", [](auto&) { return "http://127.0.0.1:" + unusedPort() + "/"; }},
                      ServiceFailure{"api_server_error",
                                     [](auto& keep) {
                                         auto api = std::make_shared<StubHttpServer>(StubHttpServer::Reply{500, "{}"});
                                         keep.push_back(api);
                                         return api->url();
                                     }},
                      ServiceFailure{
                          "signaling_unreachable",
                          [](auto& keep) { return apiNaming("ws://127.0.0.1:" + unusedPort() + "/signal", keep); }},
                      ServiceFailure{"signaling_lost_before_the_peer_came",
                                     [](auto& keep) {
                                         // With an empty script the server hangs up right after
                                         // accepting, so the connection is lost while the sender
                                         // waits for its peer.
                                         auto signaling = std::make_shared<StubWebSocketServer>(
                                             std::vector<StubWebSocketServer::Frame>{},
                                             StubWebSocketServer::AfterScript::hangUp);
                                         keep.push_back(signaling);
                                         return apiNaming(signaling->url(), keep);
                                     }}),
    [](const ::testing::TestParamInfo<ServiceFailure>& info) { return info.param.name; });

} // namespace
} // namespace tessaport::test
