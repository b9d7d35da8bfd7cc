// Two homes, each behind its own NAT router, meet across an emulated internet
// that holds tessaport-server and a TURN relay (coturn): network namespaces
// built by scripts/nat-lab, the real programs run inside them. Needs root.

#include "child_process.hpp"
#include "transfer/byte_pattern.hpp"

#include "server/turn_credentials.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound on each wait for a program's exit. When it runs out, waitForExit holds no value,
// which differs from every expected status, so the check fails and prints the output and log
// instead of blocking the suite.
constexpr auto programLimit = 240s;
constexpr const char* serverAddress = "192.0.2.1";
constexpr const char* relaySecret = "test-relay-secret";
const std::string apiUrl = std::string("http://") + serverAddress + ":8787/";
const std::string stunUrl = std::string("stun:") + serverAddress + ":3478";
const std::string relayUrl = std::string("turn:") + serverAddress + ":3478?transport=udp";

std::string readFile(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string. The polling helpers rely on that,
    // because they read logs that a program may not have created yet.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string lastLine(std::string output)
{
    // Trailing newlines go first, or the last line of "a\nb\n" would be empty; this way it is "b".
    // Output without a newline comes back whole, and empty output stays empty.
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    const auto start = output.rfind('\n');
    return start == std::string::npos ? output : output.substr(start + 1);
}

// The program's full path from PATH or the system folders, empty when missing.
std::string findProgram(const std::string& name)
{
    // The system folders come after those of PATH, so a program on the PATH wins, while tools kept
    // in sbin are still found when PATH leaves those folders out.
    std::string folders = "/usr/sbin:/sbin:/usr/bin:/bin";
    if (const char* path = std::getenv("PATH")) folders = std::string(path) + ":" + folders;
    std::size_t start = 0;
    while (start <= folders.size()) {
        // find gives npos for the last entry, and min turns that into the string's end. With
        // "/a:/b" the entries are 0 to 2 and 3 to 5; start then becomes 6, past the size of 5, and
        // the loop ends.
        const auto end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        // An empty entry, as in "/a::/b", is skipped; it would otherwise yield "/name" in the root
        // folder.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Runs a program to its end; its exit status, -1 when it does not end in time.
int runToEnd(const std::string& program, const std::vector<std::string>& arguments, const fs::path& output)
{
    ChildProcess child(program, arguments, {}, output);
    // A timeout becomes -1, so callers that compare with 0 treat it like any other failure.
    return child.waitForExit(60s).value_or(-1);
}

// The candidate types of the pair the stack chose last, from a debug log:
// "local", "stun", "prflx" or "relay" on each side.
struct SelectedPair {
    std::string local;
    std::string remote;
    bool relayed() const { return local == "relay" || remote == "relay"; }
};

std::optional<SelectedPair> lastSelectedPair(const std::string& log)
{
    // Captures only the candidate type and steps over the word behind it. "local stun udp, remote
    // relay udp" gives stun and relay, so relayed() is true.
    const std::regex line("onIceSelectedCandidatePair: local (\\w+) \\w+, remote (\\w+) \\w+");
    std::optional<SelectedPair> pair;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        // Each match overwrites the one before, so the last choice in the log counts; without a
        // match the result stays empty. This matters after a resume, when the log also holds the
        // pair of the broken attempt.
        pair = SelectedPair{(*it)[1].str(), (*it)[2].str()};
    }
    return pair;
}

// Takes the optional itself, so a failure message can stream a pair without checking it first:
// "stun/relay", or "none".
std::ostream& operator<<(std::ostream& out, const std::optional<SelectedPair>& pair)
{
    return pair ? out << pair->local << "/" << pair->remote : out << "none";
}

// The kinds of router nat-lab can be asked for. The tests expect a direct pair with cone and only
// relayed pairs, or none, with the other two.
enum class Nat { cone, symmetric, blocked };

// The result is both the argument handed to nat-lab and the suffix of a parameterized test's name,
// so it may contain only characters that gtest accepts in test names.
const char* natName(Nat nat)
{
    switch (nat) {
    case Nat::cone:
        return "cone";
    case Nat::symmetric:
        return "symmetric";
    case Nat::blocked:
        return "blocked";
    }
    return "cone";
}

// One lab per test. The fixture owns the scratch folder with all configuration, output and log
// files, and the processes running in the lab's namespaces. A test calls buildLab, startRelay, a
// server starter and startTransfer in that order, since each step needs what the one before has
// brought up.
class NatTraversal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Missing rights or tools skip the test instead of failing it. The check for root comes
        // before anything is created or removed.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "network namespaces need root";
        }
        for (const char* tool : {"ip", "nft", "tc", "turnserver"}) {
            if (findProgram(tool).empty()) {
                GTEST_SKIP() << tool << " is missing (scripts/install-deps)";
            }
        }
        ip_ = findProgram("ip");
        removeLabsOfEndedRuns();
        static std::atomic<int> serial{0};
        // Process id and serial keep parallel runs, and tests within one run, apart. The form,
        // such as "tpn4711-0", is what removeLabsOfEndedRuns() parses, so the two must change
        // together.
        name_ = "tpn" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        folder_ = fs::temp_directory_path() / ("tessaport-" + name_);
        // Process ids get reused, so a folder of the same name may be left from an earlier run;
        // its old logs would satisfy the searches of this test.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "source");
        fs::create_directories(folder_ / "downloads");
        // Being root is not enough in some containers, so a throwaway namespace is made to find
        // out. If that fails the test is skipped.
        if (runToEnd(ip_, {"netns", "add", name_ + "-probe"}, folder_ / "probe.out") != 0) {
            GTEST_SKIP() << "this machine cannot make network namespaces";
        }
        runToEnd(ip_, {"netns", "del", name_ + "-probe"}, folder_ / "probe.out");
    }

    void TearDown() override
    {
        // The processes run inside the lab's namespaces, so they are released before the lab goes
        // down, the two transfer programs ahead of the servers they talk to.
        receiver_.reset();
        sender_.reset();
        server_.reset();
        relay_.reset();
        // gtest calls TearDown after a skipped SetUp as well; the flag is then still false and no
        // lab is taken down.
        if (labUp_) {
            EXPECT_EQ(lab({"down", name_}), 0) << readFile(folder_ / "lab.out");
        }
        // Comes last, because the failure message above still reads lab.out from this folder.
        fs::remove_all(folder_);
    }

    // A run killed from outside (a timeout) cannot tidy up: its namespaces,
    // named after its process id, and what still runs in them go here.
    void removeLabsOfEndedRuns()
    {
        // Group 1 is the lab's name and group 2 its process id: "tpn4711-0-net" gives "tpn4711-0"
        // and 4711. Matching only the "-net" namespace handles each lab once, not once per
        // namespace.
        const std::regex labName("(tpn([0-9]+)-[0-9]+)-net");
        std::error_code error;
        // With the error code, a missing /run/netns gives an empty loop rather than an exception.
        for (const auto& entry : fs::directory_iterator("/run/netns", error)) {
            std::smatch match;
            const std::string name = entry.path().filename().string();
            // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH
            // proves that the run has ended; on any other error the lab is left alone, as it may
            // belong to a run in progress.
            if (!std::regex_match(name, match, labName) || ::kill(std::stoi(match[2].str()), 0) == 0 ||
                errno != ESRCH) {
                continue;
            }
            // The same path the ended run used as its own scratch folder, so its leftover files
            // are removed with it.
            const fs::path scratch = fs::temp_directory_path() / ("tessaport-" + match[1].str());
            fs::create_directories(scratch, error);
            for (const char* place : {"net", "ra", "rb", "a", "b"}) {
                // A network namespace lives on as long as a process is in it, even without its
                // name, so the processes are killed before the lab is taken down.
                runToEnd(ip_, {"netns", "pids", match[1].str() + "-" + place}, scratch / "pids");
                std::istringstream pids(readFile(scratch / "pids"));
                for (pid_t pid; pids >> pid;)
                    ::kill(pid, SIGKILL);
            }
            runToEnd(TESSAPORT_NAT_LAB, {"down", match[1].str()}, scratch / "lab.out");
            fs::remove_all(scratch, error);
        }
    }

    int lab(std::vector<std::string> arguments) { return runToEnd(TESSAPORT_NAT_LAB, arguments, folder_ / "lab.out"); }

    void buildLab(Nat nat, const std::string& rate = {})
    {
        std::vector<std::string> arguments{"up", name_, natName(nat)};
        if (!rate.empty()) arguments.push_back(rate);
        // Set before the lab is built, so that TearDown also takes down a lab whose construction
        // failed halfway.
        labUp_ = true;
        ASSERT_EQ(lab(arguments), 0) << readFile(folder_ / "lab.out");
    }

    std::unique_ptr<ChildProcess> inside(const std::string& place, const std::string& program,
                                         const std::vector<std::string>& arguments, const std::string& outputName,
                                         const ChildProcess::Environment& environment = {})
    {
        // "ip netns exec" replaces itself with the program, so the exit status and output of the
        // returned process are the program's own. The place is the suffix of a namespace name:
        // "net" for the internet, "a" and "b" for the homes.
        std::vector<std::string> full{"netns", "exec", name_ + "-" + place, program};
        full.insert(full.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(ip_, full, environment, folder_ / outputName);
    }

    // coturn on the internet's server address, checking credentials against `secret`.
    void startRelay(const std::string& secret)
    {
        const fs::path config = folder_ / "turnserver.conf";
        std::ofstream(config) << "listening-ip=" << serverAddress << "\n"
                              << "relay-ip=" << serverAddress << "\n"
                              << "listening-port=3478\n"
                              << "realm=tessaport.test\n"
                              << "use-auth-secret\n"
                              << "static-auth-secret=" << secret << "\n"
                              << "fingerprint\nno-tls\nno-dtls\nno-cli\nno-software-attribute\n"
                              << "no-multicast-peers\ndenied-peer-ip=10.0.0.0-10.255.255.255\n"
                              << "userdb=" << (folder_ / "turndb").string() << "\n"
                              << "pidfile=" << (folder_ / "turnserver.pid").string() << "\n"
                              << "log-file=stdout\nsimple-log\n";
        relay_ = inside("net", "turnserver", {"-c", config.string()}, "turnserver.out");
        // Waits for a line of coturn's startup output, so that no program asks for a relay before
        // there is one.
        ASSERT_TRUE(waitUntil([&] { return relay_->output().find("Total General servers") != std::string::npos; }, 30s))
            << relay_->output();
    }

    // tessaport-server next to the relay; `options` add to the listen address.
    void startServer(std::vector<std::string> options)
    {
        options.insert(options.begin(), {"--listen", std::string(serverAddress) + ":8787"});
        server_ = inside("net", TESSAPORT_SERVER_PROGRAM, options, "server.out");
        // Waits until the server reports its address; the programs started next ask it for a code
        // straight away.
        ASSERT_TRUE(waitUntil([&] { return server_->output().find("listening on") != std::string::npos; }, 30s))
            << server_->output();
    }

    // The server mints relay credentials from `secret`.
    void startServerWithRelay(const std::string& secret)
    {
        // The secret goes to the server in a file, and only the path appears on the command line.
        // Passing another secret than the one given to startRelay() yields credentials that coturn
        // refuses.
        const fs::path secretFile = folder_ / "turn-secret";
        std::ofstream(secretFile) << secret << "\n";
        startServer({"--stun-urls", stunUrl, "--turn-urls", relayUrl, "--turn-secret-file", secretFile.string()});
    }

    ChildProcess::Environment environmentFor(const std::string& side) const
    {
        // Each side gets its own log file, the one log(side) reads, so a check can tell which of
        // the two programs noticed something.
        return {{"TESSAPORT_API_URL", apiUrl}, {"TESSAPORT_LOG", (folder_ / (side + ".log")).string()}};
    }

    fs::path writeSource(const std::string& name, const std::string& content)
    {
        // Binary mode keeps the random bytes as they are, and the temporary stream has closed the
        // file before the sender opens it.
        std::ofstream(folder_ / "source" / name, std::ios::binary) << content;
        return folder_ / "source" / name;
    }

    // The sender in home a, the receiver in home b with the code it shows.
    void startTransfer(const fs::path& file)
    {
        sender_ = inside("a", TESSAPORT_PROGRAM, {file.string()}, "sender.out", environmentFor("sender"));
        std::smatch match;
        const std::regex code("Code: ([0-9]{6})");
        // Declared outside the lambda because `match` points into this string. It must stay alive
        // and unchanged until match[1] has been read for the receiver's command line.
        std::string output;
        ASSERT_TRUE(waitUntil(
            [&] {
                output = sender_->output();
                return std::regex_search(output, match, code);
            },
            60s))
            << output;
        receiver_ = inside("b", TESSAPORT_PROGRAM, {"-d", downloads().string(), match[1].str()}, "receiver.out",
                           environmentFor("receiver"));
    }

    void expectTransferred(const std::string& name, const std::string& content)
    {
        EXPECT_EQ(receiver_->waitForExit(programLimit), 0) << receiver_->output() << log("receiver");
        EXPECT_EQ(sender_->waitForExit(programLimit), 0) << sender_->output() << log("sender");
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both contents, megabytes of
        // random bytes, on a mismatch.
        EXPECT_TRUE(readFile(downloads() / name) == content) << "the received bytes differ";
    }

    // A 6 MB "video.mp4" on its way from home a to home b over 16 Mbit links,
    // its first MiB arrived; the item's bytes.
    std::string itemUnderWay(Nat nat, unsigned seed)
    {
        // The rate leaves time to disturb the transfer: 6 MiB are about 50 Mbit, a little over 3
        // seconds at 16 Mbit/s, while the first MiB takes about half a second.
        buildLab(nat, "16mbit");
        startRelay(relaySecret);
        startServerWithRelay(relaySecret);
        // The odd size makes the last block a short one for any even block size.
        std::string content = randomContent(6 * 1024 * 1024 + 5, seed);
        startTransfer(writeSource("video.mp4", content));
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failure here does
        // not stop the test; callers check HasFailure() afterwards.
        EXPECT_TRUE(waitForArrivedBytes(1024 * 1024)) << log("receiver");
        return content;
    }

    // The item arrived whole through a later attempt, which the receiver's
    // log says `why` it started, resuming past the first MiB.
    void expectResumed(const std::string& content, const std::string& why)
    {
        expectTransferred("video.mp4", content);
        const std::string receiverLog = log("receiver");
        EXPECT_NE(receiverLog.find(why), std::string::npos) << receiverLog;
        // At least 1 MiB had arrived before the disturbance, so a lower position would mean that
        // received data was thrown away. A position equal to the size would mean that nothing was
        // left to resume.
        EXPECT_GE(resumedFrom(receiverLog), 1024 * 1024) << receiverLog;
        EXPECT_LT(resumedFrom(receiverLog), static_cast<long long>(content.size()));
    }

    // Whether `bytes` of the item have arrived in the download folder in time.
    bool waitForArrivedBytes(std::uintmax_t bytes) const
    {
        return waitUntil(
            [&] {
                std::error_code error;
                // Looks at every regular file rather than at "video.mp4", so it does not depend on
                // the name an unfinished item has on disk.
                for (const auto& entry : fs::directory_iterator(downloads(), error)) {
                    if (entry.is_regular_file() && entry.file_size() >= bytes) return true;
                }
                return false;
            },
            120s);
    }

    // The position a later attempt asked the item from, per a receiver's log; 0 when none did.
    static long long resumedFrom(const std::string& receiverLog)
    {
        std::smatch resumed;
        // The pattern demands a first digit other than 0, which passes over a request from the
        // start. With "startpos":0 followed by "startpos":2097152 the result is 2097152.
        return std::regex_search(receiverLog, resumed, std::regex("\"startpos\":([1-9][0-9]*)"))
            ? std::stoll(resumed[1].str())
            : 0;
    }

    // Runs ip with `arguments` in the receiving home.
    int inReceivingHome(std::vector<std::string> arguments)
    {
        // "-n" makes ip act on the named namespace and has to stand before the command, hence the
        // insertion at the front.
        arguments.insert(arguments.begin(), {"-n", name_ + "-b"});
        return runToEnd(ip_, arguments, folder_ / "change.out");
    }

    std::string log(const std::string& side) const { return readFile(folder_ / (side + ".log")); }
    fs::path downloads() const { return folder_ / "downloads"; }

    std::string name_;
    std::unique_ptr<ChildProcess> sender_;
    std::unique_ptr<ChildProcess> receiver_;

private:
    std::string ip_;
    fs::path folder_;
    bool labUp_ = false;
    std::unique_ptr<ChildProcess> relay_;
    std::unique_ptr<ChildProcess> server_;
};

TEST_F(NatTraversal, BehindEndpointIndependentNatsTheHomesMeetWithoutTheRelay)
{
    buildLab(Nat::cone);
    startRelay(relaySecret);
    startServerWithRelay(relaySecret);
    const std::string content = randomContent(3 * 1024 * 1024 + 7, 11);

    startTransfer(writeSource("photo.jpg", content));

    expectTransferred("photo.jpg", content);
    // Both logs are checked, as each program records its own view of the chosen pair. The relay
    // was on offer here, so a direct pair is a choice and not the lack of an alternative.
    for (const auto* side : {"sender", "receiver"}) {
        const auto pair = lastSelectedPair(log(side));
        ASSERT_TRUE(pair) << log(side);
        EXPECT_FALSE(pair->relayed()) << side << " chose " << pair;
    }
}

class NatTraversalWithoutDirectPath : public NatTraversal, public ::testing::WithParamInterface<Nat> {};

// The same test runs once per NAT kind, named after it.
INSTANTIATE_TEST_SUITE_P(Nats, NatTraversalWithoutDirectPath, ::testing::Values(Nat::symmetric, Nat::blocked),
                         [](const auto& info) { return std::string(natName(info.param)); });

TEST_P(NatTraversalWithoutDirectPath, TheRelayCarriesTheBytes)
{
    buildLab(GetParam());
    startRelay(relaySecret);
    startServerWithRelay(relaySecret);
    const std::string content = randomContent(3 * 1024 * 1024 + 7, 12);

    startTransfer(writeSource("photo.jpg", content));

    expectTransferred("photo.jpg", content);
    // Here a finished transfer alone proves too little: the pair must show that the bytes took the
    // relay.
    for (const auto* side : {"sender", "receiver"}) {
        const auto pair = lastSelectedPair(log(side));
        ASSERT_TRUE(pair) << log(side);
        EXPECT_TRUE(pair->relayed()) << side << " chose " << pair;
        // The relay password is masked in the answer the log shows.
        EXPECT_NE(log(side).find(R"("credential":"***")"), std::string::npos) << log(side);
        EXPECT_FALSE(std::regex_search(log(side), std::regex(R"("credential":"[^*])"))) << log(side);
    }
}

// Credentials the relay refuses, with no direct path: both programs give up
// after their attempts and say so.
struct RefusedRelayCase {
    const char* name;
    // Picks which of two things makes the relay refuse: a password made from a different secret,
    // or a correctly signed one that is out of date.
    bool wrongSecret; // else a relay entry whose credentials have expired
};

class NatTraversalRefusedRelay : public NatTraversal, public ::testing::WithParamInterface<RefusedRelayCase> {};

INSTANTIATE_TEST_SUITE_P(Credentials, NatTraversalRefusedRelay,
                         ::testing::Values(RefusedRelayCase{"wrongSecret", true}, RefusedRelayCase{"expired", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(NatTraversalRefusedRelay, TransferFailsClearlyInsteadOfHanging)
{
    // Blocked NATs leave the relay as the only way; with cone routers the transfer could succeed
    // without it and the refusal would not show.
    buildLab(Nat::blocked);
    startRelay(relaySecret);
    if (GetParam().wrongSecret) {
        startServerWithRelay("another-secret");
    } else {
        // Signed with the right secret, but an hour past its expiry.
        const auto expired = mintTurnCredentials(relaySecret, std::chrono::system_clock::now() - 1h);
        // nlohmann reads a list of pairs that start with a string as an object, so this is an
        // array of one ICE server entry. It is handed to the server ready-made, because the server
        // is not given a secret to mint from here.
        const auto relay = nlohmann::json::array(
            {{{"urls", relayUrl}, {"username", expired.username}, {"credential", expired.credential}}});
        startServer({"--stun-urls", stunUrl, "--ice-servers", relay.dump()});
    }

    startTransfer(writeSource("photo.jpg", randomContent(64 * 1024, 13)));

    // Status 1 is the program's own failure exit. A program that hangs yields no value after
    // programLimit and fails the check too.
    EXPECT_EQ(receiver_->waitForExit(programLimit), 1) << receiver_->output() << log("receiver");
    EXPECT_EQ(sender_->waitForExit(programLimit), 1) << sender_->output() << log("sender");
    EXPECT_EQ(lastLine(receiver_->output()), "Disconnected from peer");
    EXPECT_EQ(lastLine(sender_->output()), "Disconnected from peer");
    // No pair may appear in the log at all, which shows that the failure lies in connecting and
    // not in a later step.
    EXPECT_FALSE(lastSelectedPair(log("receiver"))) << log("receiver");
    EXPECT_FALSE(fs::exists(downloads() / "photo.jpg"));
}

TEST_F(NatTraversal, RelayedChannelBrokenMidItemResumesFromThePartial)
{
    const std::string content = itemUnderWay(Nat::symmetric, 14);
    // Failures inside itemUnderWay() do not end the test by themselves; without this check it
    // would go on to cut a lab in which no item is under way.
    ASSERT_FALSE(HasFailure());
    // Mended once the attempt has given up.
    ASSERT_EQ(lab({"cut", name_}), 0);
    // The wait makes the second attempt certain. A link mended sooner could let the running
    // attempt carry on, and then nothing would be resumed.
    const bool gaveUp = waitUntil([&] { return log("receiver").find("close: failed") != std::string::npos; }, 120s);
    ASSERT_EQ(lab({"mend", name_}), 0);
    ASSERT_TRUE(gaveUp) << log("receiver");

    expectResumed(content, "close: failed");
    for (const auto* side : {"sender", "receiver"}) {
        // The last pair in the log belongs to the attempt after the mend, which has to find its
        // way through the relay again.
        const auto pair = lastSelectedPair(log(side));
        ASSERT_TRUE(pair) << log(side);
        EXPECT_TRUE(pair->relayed()) << side << " chose " << pair;
    }
}

// The receiving home's network changes under a running item, as when a laptop
// moves: its program notices at once, and the next attempt resumes the item.
struct NetworkChangeCase {
    const char* name;
    // Each inner list holds the arguments of one ip call, without the program and the namespace,
    // which inReceivingHome() adds. They run in the given order.
    std::vector<std::vector<std::string>> commands; // run by ip in the receiving home
    const char* noticed; // the receiver's log line that says why its attempt ended
    // The sender's, when its path went dead with the receiver's address.
    const char* senderNoticed = nullptr;
};

// Without this gtest would print the parameter as raw bytes, pointers included, which say nothing
// and can change from run to run.
void PrintTo(const NetworkChangeCase& change, std::ostream* out) { *out << change.name; }

class NatTraversalNetworkChange : public NatTraversal, public ::testing::WithParamInterface<NetworkChangeCase> {};

// The first case adds the new address before deleting the old one and then sets the default route
// again, as it may have gone with the old address. The second keeps the address and only adds a
// route, so senderNoticed stays null and the sender's log is not checked.
INSTANTIATE_TEST_SUITE_P(
    Changes, NatTraversalNetworkChange,
    ::testing::Values(
        NetworkChangeCase{"addressReplaced",
                          {{"addr", "add", "10.2.0.3/24", "dev", "eth0"},
                           {"addr", "del", "10.2.0.2/24", "dev", "eth0"},
                           {"route", "replace", "default", "via", "10.2.0.1"}},
                          "the address in use went away: 10.2.0.2",
                          "the peer does not answer on a disconnected path"},
        NetworkChangeCase{"secondDefaultRoute",
                          {{"route", "add", "default", "via", "10.2.0.1", "metric", "50"}},
                          "a new default route"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(NatTraversalNetworkChange, ReceiverNoticesAtOnceAndTheItemResumes)
{
    const std::string content = itemUnderWay(Nat::cone, 15);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(runToEnd(findProgram("ip"), {"netns", "exec", name_ + "-b", "sysctl", "-qw",
                                           "net.ipv4.conf.eth0.promote_secondaries=1"},
                       downloads().parent_path() / "change.out"),
              0);
    for (const auto& command : GetParam().commands) {
        ASSERT_EQ(inReceivingHome(command), 0);
    }

    expectResumed(content, GetParam().noticed);
    if (GetParam().senderNoticed) {
        EXPECT_NE(log("sender").find(GetParam().senderNoticed), std::string::npos) << log("sender");
    }
}

// Between two networks: the receiving home has no address at all for a while.
TEST_F(NatTraversal, ReceiverBetweenTwoNetworksWaitsForTheNetworkAndResumes)
{
    const std::string content = itemUnderWay(Nat::cone, 16);
    ASSERT_FALSE(HasFailure());
    // Flushing the addresses also takes the routes that depend on them, so both an address and the
    // default route have to be put back below.
    ASSERT_EQ(inReceivingHome({"addr", "flush", "dev", "eth0"}), 0);
    // The network stays away until the receiver says that it is waiting. Restored earlier, the
    // test could pass without the program ever having been offline between attempts.
    const bool waited = waitUntil(
        [&] { return receiver_->output().find("Waiting for the network…") != std::string::npos; }, 60s);
    ASSERT_EQ(inReceivingHome({"addr", "add", "10.2.0.3/24", "dev", "eth0"}), 0);
    ASSERT_EQ(inReceivingHome({"route", "replace", "default", "via", "10.2.0.1"}), 0);
    ASSERT_TRUE(waited) << receiver_->output() << log("receiver");

    expectResumed(content, "the address in use went away: 10.2.0.2");
}

} // namespace
} // namespace tessaport::test
