// The command line as people use it on two machines: the rendezvous server,
// a sending and a receiving tessaport, each its own process, output redirected.

#include "child_process.hpp"
#include "program_files.hpp"

#include "entry/console_size_text.hpp"
#include "server/redis_server.hpp"
#include "server/self_signed_certificate.hpp"
#include "server/test_server.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real server and the real program as child processes on loopback and judges them by exit
// code, captured output and the files that arrive. SetUp() starts the server on a free port and
// reads its URL from its output; start() hands that URL to the programs through the environment. A
// test starts the sender first, because the receiver needs the code that codeOf() polls from the
// sender's output. Derived fixtures set tls_ or redis_ before the base SetUp() reads them, and let
// go of their servers before Redis.
class CommandLineThroughServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name is the same for all tests of this process, so leftovers of an earlier
        // test or an aborted run go first; otherwise an old download could satisfy a check.
        fs::remove_all(folder_);
        fs::create_directories(source());
        fs::create_directories(downloads());
        std::vector<std::string> options{"--listen", "127.0.0.1:0"};
        if (tls_) {
            // The programs trust the test's own authority only through TESSAPORT_CA_FILE.
            const auto certificate = makeSelfSignedCertificate();
            // Each temporary stream closes at the end of its statement, so both PEM files are
            // complete on disk before the server is started with them.
            std::ofstream(caFile()) << certificate.certificatePem;
            std::ofstream(folder_ / "key.pem") << certificate.keyPem;
            options.insert(options.end(),
                           {"--tls-cert", caFile().string(), "--tls-key", (folder_ / "key.pem").string()});
        }
        if (redis_) {
            options.insert(options.end(), {"--redis", redis_->url()});
        }
        apiUrl_ = startServer(server_, options, "server");
        // rfind() with position 0 is a prefix test. The empty URL that startServer() returns after
        // a timeout fails here too, and a fatal failure in SetUp() keeps the test body from
        // running.
        ASSERT_EQ(apiUrl_.rfind(tls_ ? "https://" : "http://", 0), 0u) << apiUrl_;
    }

    // Starts a tessaport-server and returns the URL it listens on.
    std::string startServer(std::optional<ChildProcess>& server, const std::vector<std::string>& options,
                            const std::string& name)
    {
        server.emplace(TESSAPORT_SERVER_PROGRAM, options, ChildProcess::Environment{}, folder_ / (name + ".out"));
        std::smatch match;
        const std::regex listening("listening on (https?://127\\.0\\.0\\.1:[0-9]+/)");
        std::string url;
        // EXPECT rather than ASSERT, since a fatal assertion can only return from a void function.
        // After a timeout the failure is recorded and the caller gets an empty URL.
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::string output = server->output();
                // `match` points into `output`, which ends with this call, so the URL is copied
                // out at once; the comma expression then yields true to end the wait.
                return std::regex_search(output, match, listening) && (url = match[1].str(), true);
            },
            30s))
            << server->output();
        return url;
    }

    void TearDown() override
    {
        server_.reset();
        fs::remove_all(folder_);
    }

    // Leaves server_ empty, so the later reset in TearDown() does nothing. apiUrl_ keeps the old
    // address, which a restarted server can take over.
    void stopServer() { server_.reset(); }

    fs::path downloads() const { return folder_ / "downloads"; }
    const std::string& apiUrl() const { return apiUrl_; }
    fs::path source() const { return folder_ / "source"; }
    fs::path caFile() const { return folder_ / "ca.pem"; }

    // Writes the bytes as they are, replacing a file of the same name. The stream is closed before
    // the return, so the path can go straight to a sender.
    fs::path writeSource(const std::string& name, const std::string& content)
    {
        std::ofstream(source() / name, std::ios::binary) << content;
        return source() / name;
    }

    // Each program writes to its own `name`.out, so two that run at once need different names. An
    // empty `apiUrl` means this fixture's own server; the caller owns the process returned.
    std::unique_ptr<ChildProcess> start(const std::string& name, const std::vector<std::string>& arguments,
                                        const std::string& apiUrl = {})
    {
        return std::make_unique<ChildProcess>(
            TESSAPORT_PROGRAM, arguments,
            ChildProcess::Environment{{"TESSAPORT_API_URL", apiUrl.empty() ? apiUrl_ : apiUrl},
                                      {"TESSAPORT_CA_FILE", tls_ ? caFile().string() : ""},
                                      {"TESSAPORT_LOG", ""}},
            folder_ / (name + ".out"));
    }

    // The code a sending program shows.
    std::string codeOf(ChildProcess& sender)
    {
        std::smatch match;
        const std::regex code("Code: ([0-9]{6})");
        // Declared outside the lambda because `match` keeps iterators into it and is read after
        // the wait. A failed search leaves `match` empty, so a timeout returns an empty code,
        // which the callers check before they go on.
        std::string output;
        EXPECT_TRUE(waitUntil(
            [&] {
                output = sender.output();
                return std::regex_search(output, match, code);
            },
            60s))
            << output;
        return match.empty() ? "" : match[1].str();
    }

    // A sender of "big.bin" and a receiver killed once its partial file holds the first
    // bytes; `sender` and `code` are the sender's.
    void sendAndKillTheReceiver(const std::string& content, std::unique_ptr<ChildProcess>& sender, std::string& code)
    {
        sender = start("sender", {writeSource("big.bin", content).string()});
        code = codeOf(*sender);
        // A fatal assertion leaves only this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_FALSE(code.empty());
        auto receiver = start("receiver", {"-d", downloads().string(), code});
        ASSERT_TRUE(waitUntil([&] { return receivingStarted(); }, programLimit));
        // SIGKILL cannot be caught: the receiver has no chance to tell its peer or tidy up, and
        // the partial file stays behind. Waiting for its end keeps the next receiver from meeting
        // it at that file.
        receiver->signal(SIGKILL);
        receiver->waitForExit(programLimit);
    }
    fs::path partial() const { return downloads() / "big.bin.tessaport"; }
    // The existence test comes first because this form of file_size() throws for a missing file.
    // An empty partial file does not count as started.
    bool receivingStarted() const { return fs::exists(partial()) && fs::file_size(partial()) > 0; }

    bool tls_ = false;
    // Set before SetUp(): the server keeps its state in this Redis.
    std::optional<RedisServer> redis_;

private:
    // The process id keeps test programs that run in parallel out of each other's folders.
    fs::path folder_ = fs::temp_directory_path() / ("tessaport-cli-" + std::to_string(::getpid()));
    std::optional<ChildProcess> server_;
    std::string apiUrl_;
};

// The everyday transfers, over plain HTTP/WS and over HTTPS/WSS.
class CommandLineOverEitherScheme : public CommandLineThroughServer, public ::testing::WithParamInterface<bool> {
protected:
    // Done in the constructor because GoogleTest creates the fixture before it calls SetUp(),
    // which is where tls_ is read.
    CommandLineOverEitherScheme() { tls_ = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Schemes, CommandLineOverEitherScheme, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "tls" : "plain"; });

TEST_P(CommandLineOverEitherScheme, FilesGoFromOneProgramToTheOther)
{
    // 5,242,883 bytes: three more than a whole number of mebibytes, so a transfer in blocks of a
    // power of two ends with a short one.
    const std::string photo = randomContent(5 * 1024 * 1024 + 3, 1);
    const std::string notes = "meeting at nine";
    const auto photoPath = writeSource("photo.jpg", photo);
    const auto notesPath = writeSource("notes.txt", notes);
    const std::string total = consoleSizeText(static_cast<std::int64_t>(photo.size() + notes.size()));

    auto sender = start("sender", {photoPath.string(), notesPath.string()});
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    auto receiver = start("receiver", {"-d", downloads().string(), code});

    EXPECT_EQ(receiver->waitForExit(programLimit), 0) << receiver->output();
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
    EXPECT_EQ(lastLine(receiver->output()), "2 files, " + total + " saved.");
    EXPECT_EQ(lastLine(sender->output()), "2 files, " + total + " transferred.");
    EXPECT_EQ(readFile(downloads() / "photo.jpg"), photo);
    EXPECT_EQ(readFile(downloads() / "notes.txt"), notes);
}

TEST_P(CommandLineOverEitherScheme, FolderArrivesWithItsTree)
{
    const std::string deep = randomContent(300 * 1024, 2);
    fs::create_directories(source() / "album" / "2026");
    std::ofstream(source() / "album" / "cover.png", std::ios::binary) << "cover";
    std::ofstream(source() / "album" / "2026" / "deep.bin", std::ios::binary) << deep;

    auto sender = start("sender", {(source() / "album").string()});
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    auto receiver = start("receiver", {"-d", downloads().string(), code});

    EXPECT_EQ(receiver->waitForExit(programLimit), 0) << receiver->output();
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
    EXPECT_EQ(readFile(downloads() / "album" / "cover.png"), "cover");
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300 KiB of random bytes.
    EXPECT_TRUE(readFile(downloads() / "album" / "2026" / "deep.bin") == deep);
}

TEST_P(CommandLineOverEitherScheme, TextIsPrintedByTheReceiverAndLeavesNoFile)
{
    const std::string text = "Grüße aus der Ferne";
    auto sender = start("sender", {"-t", text});
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    auto receiver = start("receiver", {"-d", downloads().string(), code});

    EXPECT_EQ(receiver->waitForExit(programLimit), 0) << receiver->output();
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
    EXPECT_EQ(lastLine(receiver->output()), text);
    EXPECT_FALSE(fs::exists(downloads() / ".tessaport_text"));
}

TEST_F(CommandLineThroughServer, FolderWithANameThatIsNotUtf8Arrives)
{
    // As old sticks and unpacked archives hold them: a byte that starts no UTF-8 character.
    const std::string content = randomContent(200 * 1024, 4);
    fs::create_directories(source() / "stick");
    // A hex escape runs on as long as hex digits follow; the "n" is none, so \xff stays a single
    // byte.
    std::ofstream(source() / "stick" / "bad\xffname.txt", std::ios::binary) << content;

    auto sender = start("sender", {(source() / "stick").string()});
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    auto receiver = start("receiver", {"-d", downloads().string(), code});

    EXPECT_EQ(receiver->waitForExit(programLimit), 0) << receiver->output();
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
    // The one bad byte becomes U+FFFD, three bytes in UTF-8, so the stored name differs from the
    // source name while the content stays the same.
    EXPECT_TRUE(readFile(downloads() / "stick" / "bad\uFFFDname.txt") == content);
    // Both consoles name it with U+FFFD where the byte was.
    EXPECT_NE(sender->output().find("bad\uFFFDname.txt: "), std::string::npos) << sender->output();
    EXPECT_NE(receiver->output().find("bad\uFFFDname.txt: "), std::string::npos) << receiver->output();
}

// One way to fail and the exact last line the receiver must print for it. `name` becomes part of
// the test's name, so it may hold only letters, digits and underscores.
struct FailureCase {
    std::string name;
    std::string apiUrl; // empty: the test's server
    std::string outcome;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class CommandLineFailure : public CommandLineThroughServer, public ::testing::WithParamInterface<FailureCase> {};

// The code is well formed in both cases, so the server decides the outcome: an empty apiUrl makes
// start() use the fixture's server, while the other case replaces it with an address nobody
// answers.
TEST_P(CommandLineFailure, ReceiverSaysWhatWentWrong)
{
    // The server holds no code yet, so any code is unknown to it.
    auto receiver = start("receiver", {"-d", downloads().string(), "123456"}, GetParam().apiUrl);

    EXPECT_EQ(receiver->waitForExit(programLimit), 1);
    EXPECT_EQ(lastLine(receiver->output()), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineFailure,
                         ::testing::Values(FailureCase{"unknown_code", "", "Invalid code."},
                                           // Port 9 (discard) has no listener on a test machine.
                                           FailureCase{"server_unreachable", "http://127.0.0.1:9/",
                                                       "A network error occurred."}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(CommandLineThroughServer, InterruptedSenderCancelsOnBothSides)
{
    // Big enough that the transfer is still running when the interrupt comes.
    const auto bigPath = writeSource("big.bin", "");
    // Growing the empty file sets its length without writing 4 GiB of content. The `ull` matters:
    // the product is 4,294,967,296, too large for a 32-bit int.
    fs::resize_file(bigPath, 4ull * 1024 * 1024 * 1024);
    auto sender = start("sender", {bigPath.string()});
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    auto receiver = start("receiver", {"-d", downloads().string(), code});
    ASSERT_TRUE(waitUntil([&] { return receivingStarted(); }, programLimit));

    sender->signal(SIGINT);

    EXPECT_EQ(sender->waitForExit(programLimit), 1);
    EXPECT_EQ(receiver->waitForExit(programLimit), 1);
    // The code, then the check both ends compare, and no outcome line.
    const std::string senderOutput = sender->output();
    EXPECT_NE(senderOutput.find("Code: " + code + "\nCheck: "), std::string::npos) << senderOutput;
    EXPECT_EQ(lastLine(senderOutput).rfind("Check: ", 0), 0u) << "no outcome line after the check: " << senderOutput;
    EXPECT_EQ(lastLine(receiver->output()), "Transfer canceled by peer");
    EXPECT_FALSE(fs::exists(downloads() / "big.bin"));
}

TEST_F(CommandLineThroughServer, KilledReceiverStartedAgainWithTheSameCodeCompletesTheFile)
{
    const std::string content = randomContent(192 * 1024 * 1024, 3);
    std::unique_ptr<ChildProcess> sender;
    std::string code;
    ASSERT_NO_FATAL_FAILURE(sendAndKillTheReceiver(content, sender, code));
    // Guards the test's premise: had the whole content arrived before the kill, there would be
    // nothing left to complete.
    ASSERT_LT(fs::file_size(partial()), content.size()) << "killed mid-file";

    // The sender notices the lost peer, asks the server again and keeps its code.
    auto again = start("receiver-again", {"-d", downloads().string(), code});

    EXPECT_EQ(again->waitForExit(programLimit), 0) << again->output();
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
    EXPECT_TRUE(readFile(downloads() / "big.bin") == content);
    EXPECT_FALSE(fs::exists(partial()));
}

// The server is down when the sender looks for its next receiver (restarted, its state
// kept in Redis): the sender says so, waits for it and carries on with the same code.
class CommandLineThroughRestartedServer : public CommandLineThroughServer {
protected:
    // Redis first: the base SetUp() adds the --redis option only if redis_ is already set.
    void SetUp() override
    {
        redis_.emplace();
        CommandLineThroughServer::SetUp();
    }
    // The servers that use Redis go before Redis itself. If the test has stopped the first server,
    // the base has only the folder left to remove.
    void TearDown() override
    {
        restarted_.reset();
        CommandLineThroughServer::TearDown();
        redis_.reset();
    }

    // A receiver killed mid-file, then the server stopped: the sender looks
    // for its next receiver and says it waits for the network.
    void leaveTheSenderWaiting(const std::string& content, std::unique_ptr<ChildProcess>& sender, std::string& code)
    {
        ASSERT_NO_FATAL_FAILURE(sendAndKillTheReceiver(content, sender, code));
        stopServer();
        // Seeing this message makes sure the sender is in its waiting state before the test
        // restarts the server or interrupts the wait.
        ASSERT_TRUE(waitUntil([&] { return sender->output().find("Waiting for the network…") != std::string::npos; },
                              programLimit))
            << sender->output();
    }

    std::optional<ChildProcess> restarted_;
};

TEST_F(CommandLineThroughRestartedServer, SenderWaitsForItAndTheFileCompletes)
{
    const std::string content = randomContent(64 * 1024 * 1024, 6);
    std::unique_ptr<ChildProcess> sender;
    std::string code;
    ASSERT_NO_FATAL_FAILURE(leaveTheSenderWaiting(content, sender, code));

    // The sender keeps the URL it was started with, so the new server must listen on the same
    // port: a first URL ending in :40123/ gives port 40123 again.
    const std::string listen = "127.0.0.1:" + splitUrl(apiUrl()).port;
    // The same Redis gives the new process the state of the old one, without which the code would
    // be unknown to it.
    EXPECT_EQ(startServer(restarted_, {"--listen", listen, "--redis", redis_->url()}, "restarted"), apiUrl());
    auto again = start("receiver-again", {"-d", downloads().string(), code});

    EXPECT_EQ(again->waitForExit(programLimit), 0) << again->output();
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
    EXPECT_TRUE(readFile(downloads() / "big.bin") == content);
}

TEST_F(CommandLineThroughRestartedServer, InterruptWhileWaitingCancelsTheSender)
{
    const std::string content = randomContent(64 * 1024 * 1024, 7);
    std::unique_ptr<ChildProcess> sender;
    std::string code;
    ASSERT_NO_FATAL_FAILURE(leaveTheSenderWaiting(content, sender, code));

    sender->signal(SIGINT);

    // Not the network failure that ends a wait left to run out.
    EXPECT_EQ(sender->waitForExit(programLimit), 1);
    // Exit code 1 alone does not tell the two apart: a program that cannot reach its server ends
    // with 1 as well.
    EXPECT_EQ(sender->output().find("A network error occurred."), std::string::npos) << sender->output();
}

// Two instances of the server on one Redis, as behind a load balancer: the
// sending program uses one, the receiving program the other.
class CommandLineThroughTwoInstances : public CommandLineThroughServer {
protected:
    void SetUp() override
    {
        redis_.emplace();
        CommandLineThroughServer::SetUp();
        otherUrl_ = startServer(other_, {"--listen", "127.0.0.1:0", "--redis", redis_->url()}, "other-server");
        // The programs start once both instances have reached Redis.
        for (const auto& url : {apiUrl(), otherUrl_}) {
            TestClient client(static_cast<std::uint16_t>(std::stoi(splitUrl(url).port)));
            ASSERT_TRUE(waitUntil([&] { return client.get("/key").status == 200; }, 30s)) << url;
        }
    }

    void TearDown() override
    {
        other_.reset();
        CommandLineThroughServer::TearDown();
        redis_.reset();
    }

    std::string otherUrl_;

private:
    std::optional<ChildProcess> other_;
};

TEST_F(CommandLineThroughTwoInstances, FileGoesFromOneInstanceToTheOther)
{
    const std::string content = randomContent(2 * 1024 * 1024 + 5, 4);
    const auto path = writeSource("video.mp4", content);

    auto sender = start("sender", {path.string()});
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    // With an empty URL start() would fall back to the first server, and the test would pass
    // without ever using the second.
    ASSERT_FALSE(otherUrl_.empty());
    auto receiver = start("receiver", {"-d", downloads().string(), code}, otherUrl_);

    EXPECT_EQ(receiver->waitForExit(programLimit), 0) << receiver->output();
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
    EXPECT_TRUE(readFile(downloads() / "video.mp4") == content);
}

} // namespace
} // namespace tessaport::test
