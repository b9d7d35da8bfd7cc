// The command line with no API service configured, as on a fresh machine: two
// tessaport processes of one user find each other through the sender's
// endpoint file, with no DNS-SD service reachable (its system bus points
// nowhere), so no traffic leaves the machine.

#include "child_process.hpp"
#include "program_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs copies of the program on one machine, by default with an empty API URL, so that a receiver
// must find the sender's own rendezvous. start() builds the environment that decides this:
// programs given the same runtime folder meet through it, while one given another folder needs the
// URL the sender prints. A test polls the sender's output for the code, hands it to a receiver,
// then checks exit codes, output and files. The processes are locals of the test body, so they are
// gone before TearDown() removes the folder they write to.
constexpr std::string_view invalidCode = "Invalid code.";
constexpr std::string_view noDiscoveryHint = "Network discovery is unavailable";
constexpr std::string_view codeInUse = "Another device is already receiving with this code.";
// The rendezvous server's default limit of joins with an unknown code per address and minute.
constexpr int failedJoinLimit = 20;

class CommandLineWithoutServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all(folder_);
        fs::create_directories(source());
        fs::create_directories(downloads());
        // The list is evaluated before the loop variable comes into scope, so runtime() still
        // means the method here. The mode is set after the folder is made because
        // create_directories() goes by the umask, and only the owner may enter a runtime folder.
        for (const auto& runtime : {runtime(), otherRuntime()}) {
            fs::create_directories(runtime);
            ::chmod(runtime.c_str(), 0700);
        }
    }

    void TearDown() override { fs::remove_all(folder_); }

    fs::path downloads() const { return folder_ / "downloads"; }
    fs::path source() const { return folder_ / "source"; }
    fs::path runtime() const { return folder_ / "runtime"; }
    // The runtime folder of another user or machine: no endpoint files shared.
    fs::path otherRuntime() const { return folder_ / "other-runtime"; }
    fs::path scratch() const { return folder_; }

    // An empty `apiUrl` leaves the program without a service, so it has to find its peer by
    // itself. `runtimeFolder` decides whom it can find and `name` its output file; a name may be
    // used again once the earlier process has ended.
    std::unique_ptr<ChildProcess> start(const std::string& name, const std::vector<std::string>& arguments,
                                        const fs::path& runtimeFolder, const std::string& apiUrl = {},
                                        const ChildProcess::Options& options = {},
                                        const ChildProcess::Environment& moreEnvironment = {})
    {
        ChildProcess::Environment environment{{"TESSAPORT_API_URL", apiUrl},
                                              {"XDG_RUNTIME_DIR", runtimeFolder.string()},
                                              {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "no-bus").string()},
                                              {"TESSAPORT_LOG", ""}};
        // Appended last: a test that sets TESSAPORT_LOG relies on its entry counting over the
        // empty one above.
        environment.insert(environment.end(), moreEnvironment.begin(), moreEnvironment.end());
        return std::make_unique<ChildProcess>(TESSAPORT_PROGRAM, arguments, environment, folder_ / (name + ".out"),
                                              options);
    }

    std::unique_ptr<ChildProcess> receive(const std::string& name, const std::string& code)
    {
        return receiveInto(name, downloads(), code);
    }

    std::unique_ptr<ChildProcess> receiveInto(const std::string& name, const fs::path& folder, const std::string& code)
    {
        return start(name, {"-d", folder.string(), code}, runtime());
    }

    // The first match of `pattern`'s group in what a program shows.
    static std::string shown(ChildProcess& program, const std::string& pattern)
    {
        // `pattern` needs a group, since group 1 is what is returned. A timeout records a failure
        // without ending the test and returns an empty string.
        std::smatch match;
        const std::regex expression(pattern);
        std::string output;
        EXPECT_TRUE(waitUntil(
            [&] {
                output = program.output();
                return std::regex_search(output, match, expression);
            },
            60s))
            << output;
        return match.empty() ? "" : match[1].str();
    }

    static std::string codeOf(ChildProcess& sender) { return shown(sender, "Code: ([0-9]{6})"); }

    // How much of `name` has arrived in its partial file so far.
    std::uintmax_t partialBytes(const std::string& name) const
    {
        // With an error code a missing file is no exception but counts as 0 bytes, so this can be
        // polled before the receiver has created it. On failure file_size() returns the largest
        // value of its type, which would otherwise look like a finished file.
        std::error_code error;
        const auto size = fs::file_size(downloads() / (name + ".tessaport"), error);
        return error ? 0 : size;
    }

    // Gives another six-digit code: 123456 becomes 223457, and 899999 wraps to 100000. The result
    // lies in 100000 to 999999 and never equals the input. Applied repeatedly it steps by 100001
    // modulo 900000, two numbers without a common factor, so no code comes back within fewer than
    // 900000 steps.
    static std::string otherCode(const std::string& code)
    {
        return std::to_string(100000 + (std::stoi(code) + 1) % 900000);
    }

    // Named differently from the folder of the tests that use a server, so both may run in one
    // process; the process id keeps parallel runs apart.
    fs::path folder_ = fs::temp_directory_path() / ("tessaport-cli-lan-" + std::to_string(::getpid()));
};

TEST_F(CommandLineWithoutServer, FileFolderAndTextArriveThroughTheSameMachine)
{
    const std::string photo = randomContent(3 * 1024 * 1024 + 5, 1);
    const std::string deep = randomContent(200 * 1024, 2);
    const auto photoPath = source() / "photo.jpg";
    std::ofstream(photoPath, std::ios::binary) << photo;
    fs::create_directories(source() / "album" / "2026");
    std::ofstream(source() / "album" / "2026" / "deep.bin", std::ios::binary) << deep;
    const std::string text = "Grüße aus dem Nebenzimmer";

    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{photoPath.string()}, {(source() / "album").string()}, {"-t", text}}) {
        // The names "sender" and "receiver" are used again in each round, which works because both
        // processes have ended before the next one starts.
        auto sender = start("sender", arguments, runtime());
        const std::string code = codeOf(*sender);
        ASSERT_FALSE(code.empty());
        auto receiver = receive("receiver", code);

        EXPECT_EQ(receiver->waitForExit(programLimit), 0) << receiver->output();
        EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
        // Both ends show the same check of the proven key.
        const std::string check = shown(*sender, "Check: ([0-9]{4} [0-9]{4})");
        EXPECT_FALSE(check.empty());
        EXPECT_EQ(shown(*receiver, "Check: ([0-9]{4} [0-9]{4})"), check);
        if (arguments.front() == "-t") {
            EXPECT_EQ(lastLine(receiver->output()), text);
        }
    }
    EXPECT_TRUE(readFile(downloads() / "photo.jpg") == photo);
    EXPECT_TRUE(readFile(downloads() / "album" / "2026" / "deep.bin") == deep);
    // The folder itself stays after the senders have gone; an endpoint file left in it would point
    // a later receiver to a sender that no longer runs.
    EXPECT_TRUE(fs::is_empty(runtime() / "tessaport")) << "each sender removed its endpoint file";
}

// A file big enough to be caught in the middle of it on loopback.
constexpr std::size_t bigFileBytes = 256 * 1024 * 1024;

TEST_F(CommandLineWithoutServer, SecondReceiverIsRefusedWhileTheFirstReceives)
{
    const std::string big = randomContent(bigFileBytes, 3);
    std::ofstream(source() / "big.bin", std::ios::binary) << big;
    auto sender = start("sender", {(source() / "big.bin").string()}, runtime());
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    auto first = receive("first", code);
    // The first receiver must hold the code before the second one asks for it, and bytes in its
    // partial file prove that.
    ASSERT_TRUE(waitUntil([&] { return partialBytes("big.bin") > 0; }, 60s)) << first->output();

    // A folder of its own, so that the second receiver cannot touch the first one's partial file.
    auto second = start("second", {"-d", (folder_ / "elsewhere").string(), code}, runtime());
    EXPECT_EQ(second->waitForExit(programLimit), 1) << second->output();
    EXPECT_NE(second->output().find(codeInUse), std::string::npos) << second->output();

    EXPECT_EQ(first->waitForExit(programLimit), 0) << first->output();
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
    EXPECT_TRUE(readFile(downloads() / "big.bin") == big);
}

TEST_F(CommandLineWithoutServer, ReceiverKilledMidFileAndStartedAgainResumes)
{
    const std::string big = randomContent(bigFileBytes, 4);
    std::ofstream(source() / "big.bin", std::ios::binary) << big;
    auto sender = start("sender", {(source() / "big.bin").string()}, runtime());
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    auto first = receive("first", code);
    // At least an eighth of the file, 33,554,432 of 268,435,456 bytes, so the second receiver
    // finds a substantial partial file to go on from.
    ASSERT_TRUE(waitUntil([&] { return partialBytes("big.bin") >= bigFileBytes / 8; }, 60s)) << first->output();

    first->signal(SIGKILL);
    first->waitForExit(30s);
    auto second = receive("second", code);

    EXPECT_EQ(second->waitForExit(programLimit), 0) << second->output();
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
    // Comparing the whole content shows a gap or an overlap where the old bytes meet the new ones.
    EXPECT_TRUE(readFile(downloads() / "big.bin") == big);
}

TEST_F(CommandLineWithoutServer, WrongCodeIsInvalidNamesTheWayOutAndTheSenderKeepsWaiting)
{
    auto sender = start("sender", {"-t", "the right one"}, runtime());
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());

    auto wrong = receive("wrong", otherCode(code));
    EXPECT_EQ(wrong->waitForExit(programLimit), 1);
    const std::string output = wrong->output();
    EXPECT_NE(output.find(std::string(invalidCode) + "\n" + std::string(noDiscoveryHint)), std::string::npos) << output;
    EXPECT_NE(lastLine(output).find("TESSAPORT_API_URL"), std::string::npos) << output;
    EXPECT_FALSE(sender->waitForExit(1s)) << "the sender still waits: " << sender->output();

    // A wrong guess must not use up the code, so the right one still works afterwards.
    auto right = receive("right", code);
    EXPECT_EQ(right->waitForExit(programLimit), 0) << right->output();
    EXPECT_EQ(lastLine(right->output()), "the right one");
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
}

TEST_F(CommandLineWithoutServer, TheSendersOwnRendezvousLogsIntoItsDebugLogOnly)
{
    const fs::path log = scratch() / "sender.log";
    // Only the sender gets a log file; receive() starts its program with an empty TESSAPORT_LOG,
    // so what is found in the file came from the sender.
    auto sender = start("sender", {"-t", "logged"}, runtime(), {}, {}, {{"TESSAPORT_LOG", log.string()}});
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    auto receiver = receive("receiver", code);
    EXPECT_EQ(receiver->waitForExit(programLimit), 0) << receiver->output();
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();

    EXPECT_NE(readFile(log).find("code #1 issued to"), std::string::npos) << readFile(log);
    EXPECT_EQ(sender->output().find("code #1"), std::string::npos) << sender->output();
}

TEST_F(CommandLineWithoutServer, MoreWrongGuessesThanTheLimitAreRefused)
{
    auto sender = start("sender", {"-t", "guarded"}, runtime());
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    std::string guess = code;
    const auto firstGuess = std::chrono::steady_clock::now();
    for (int i = 0; i < failedJoinLimit; ++i) {
        // Each guess is made from the one before, so the 20 guesses are 20 different codes and
        // none of them is the right one.
        guess = otherCode(guess);
        auto wrong = receive("guess", guess);
        ASSERT_EQ(wrong->waitForExit(programLimit), 1) << wrong->output();
    }
    // The limit counts per minute, so stopping at 50 seconds leaves about 10 for the receiver
    // below to ask while the first guess still counts.
    if (std::chrono::steady_clock::now() - firstGuess > 50s) {
        GTEST_SKIP() << "the guesses took most of the limit's minute; the first ones no longer count";
    }

    // Within the same minute even the right code is held back.
    auto late = receive("late", code);
    EXPECT_EQ(late->waitForExit(programLimit), 1);
    // The refusal reads the same as for a wrong code, so the answer does not reveal that this one
    // is right.
    EXPECT_NE(late->output().find(invalidCode), std::string::npos) << late->output();
    EXPECT_FALSE(sender->waitForExit(1s)) << sender->output();
}

TEST_F(CommandLineWithoutServer, ReceiverPointedAtTheSendersPrintedAddressPairs)
{
    auto sender = start("sender", {"-t", "across the hall"}, runtime());
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    std::string url;
    // The result is not checked: whether the machine has such an address is not up to the program,
    // so an empty `url` skips the test below instead of failing it.
    waitUntil(
        [&] {
            std::smatch match;
            const std::string output = sender->output();
            const std::regex printed("TESSAPORT_API_URL=(http://[0-9.]+:[0-9]+/)");
            return std::regex_search(output, match, printed) && (url = match[1].str(), true);
        },
        10s);
    if (url.empty()) {
        GTEST_SKIP() << "no IPv4 interface besides loopback: " << sender->output();
    }

    // The other runtime folder holds no endpoint file, so the URL is the only way to the sender.
    auto receiver = start("receiver", {"-d", downloads().string(), code}, otherRuntime(), url);
    EXPECT_EQ(receiver->waitForExit(programLimit), 0) << receiver->output();
    EXPECT_EQ(lastLine(receiver->output()), "across the hall");
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
}

TEST_F(CommandLineWithoutServer, TheSenderNamesItsWebPageWithTheCodeAndDrawsItsQrCodeOnATerminal)
{
    // The QR code's colours, which nothing else on a terminal uses.
    const std::string qrColours = "\x1b[38;5;16;48;5;231m";
    // The second round is the counter-check: the same sender without a terminal must still print
    // the page addresses, but no drawing.
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "plain stream");
        auto sender =
            start("sender", {"-t", "to the phone"}, runtime(), {}, {.terminal = terminal}, {{"TERM", "xterm"}});
        // On a terminal the code is coloured, so it is read from the page's address.
        const std::string code = shown(*sender, "Or open in a browser: http://\\S+/#([0-9]{6})");
        if (code.empty()) {
            GTEST_SKIP() << "no interface besides loopback: " << sender->output();
        }
        auto receiver = receive("receiver", code);
        EXPECT_EQ(receiver->waitForExit(programLimit), 0) << receiver->output();
        EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();

        // One page per endpoint: the endpoint's URL with the code in its fragment.
        const std::string output = sender->output();
        const std::regex endpoint("TESSAPORT_API_URL=(\\S+)");
        const std::regex page("Or open in a browser: (\\S+)");
        std::vector<std::string> endpoints;
        std::vector<std::string> pages;
        // A default-constructed iterator marks the end. The iterators point into `output`, so it
        // has to be a named string that outlives both loops and not a temporary.
        for (auto it = std::sregex_iterator(output.begin(), output.end(), endpoint); it != std::sregex_iterator(); ++it)
            endpoints.push_back((*it)[1].str() + "#" + code);
        for (auto it = std::sregex_iterator(output.begin(), output.end(), page); it != std::sregex_iterator(); ++it)
            pages.push_back((*it)[1].str());
        EXPECT_FALSE(pages.empty());
        // The order counts as well: an endpoint ending in :4000/ with the code 123456 must have a
        // page ending in :4000/#123456 at the same position.
        EXPECT_EQ(pages, endpoints) << output;
        EXPECT_EQ(output.find(qrColours) != std::string::npos, terminal) << output;
        EXPECT_EQ(output.find("\u2580") != std::string::npos, terminal) << output;
    }
}

TEST_F(CommandLineWithoutServer, ReceivedTextDrivesNoTerminalAndReachesAPipeUnchanged)
{
    // Would set the terminal's clipboard and then its title.
    const std::string text = "look\x1b]52;c;cGxhbnRlZA==\x07 here\x1b]0;owned\x07\tend";
    // The escape and bell bytes turn into the visible characters \x1b and \x07, while the tab
    // passes unchanged. The doubled backslashes stand for real ones, so this string holds no
    // control byte but the tab.
    const std::string shownOnTerminal = "look\\x1b]52;c;cGxhbnRlZA==\\x07 here\\x1b]0;owned\\x07\tend";
    for (const bool terminal : {true, false}) {
        auto sender = start("sender", {"-t", text}, runtime());
        const std::string code = codeOf(*sender);
        ASSERT_FALSE(code.empty());
        auto receiver = start("receiver", {"-d", downloads().string(), code}, runtime(), {}, {.terminal = terminal},
                              {{"TERM", "xterm"}});

        EXPECT_EQ(receiver->waitForExit(programLimit), 0) << receiver->output();
        EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
        const std::string output = receiver->output();
        if (terminal) {
            EXPECT_NE(output.find(shownOnTerminal), std::string::npos) << output;
            // Looks for the escape byte together with the bracket that opens an operating system
            // command, because colours on a terminal also begin with an escape byte.
            EXPECT_EQ(output.find("\x1b]"), std::string::npos) << output;
        } else {
            EXPECT_EQ(lastLine(output), text);
        }
    }
}

TEST_F(CommandLineWithoutServer, OnABareAccountTheItemsLandInTheCurrentFolderOrAFolderMadeForThem)
{
    // A fresh account: an empty home, no downloads folder, no user-dirs.dirs.
    const fs::path home = scratch() / "home";
    const fs::path current = scratch() / "here";
    fs::create_directories(home);
    fs::create_directories(current);
    const std::string photo = randomContent(300 * 1024, 3);
    const std::string deep = randomContent(20 * 1024, 4);
    std::ofstream(source() / "photo.jpg", std::ios::binary) << photo;
    fs::create_directories(source() / "album" / "2026");
    std::ofstream(source() / "album" / "2026" / "deep.bin", std::ios::binary) << deep;

    // `options` go before the code, `landing` is where the items must arrive, and `note` is the
    // exact first line of the receiver's output.
    struct Case {
        std::vector<std::string> options;
        fs::path landing;
        std::string note;
    };
    const fs::path made = scratch() / "made" / "for-them";
    const std::vector<Case> cases = {
        {{}, current, "No downloads folder; receiving into the current folder, " + current.string() + "."},
        {{"-d", made.string()}, made, "Created the download folder " + made.string() + "."},
    };
    for (const auto& c : cases) {
        auto sender = start("sender", {(source() / "photo.jpg").string(), (source() / "album").string()}, runtime());
        const std::string code = codeOf(*sender);
        ASSERT_FALSE(code.empty());
        std::vector<std::string> arguments = c.options;
        arguments.push_back(code);
        // Both rounds run in the same working folder. HOME points at the empty folder and
        // XDG_CONFIG_HOME is empty, so the settings of the account that runs the test have no say.
        auto receiver = start("receiver", arguments, runtime(), {}, {.workingFolder = current},
                              {{"HOME", home.string()}, {"XDG_CONFIG_HOME", ""}});

        EXPECT_EQ(receiver->waitForExit(programLimit), 0) << receiver->output();
        EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
        const std::string output = receiver->output();
        EXPECT_EQ(output.substr(0, output.find('\n')), c.note) << output;
        EXPECT_TRUE(readFile(c.landing / "photo.jpg") == photo) << c.landing;
        EXPECT_TRUE(readFile(c.landing / "album" / "2026" / "deep.bin") == deep) << c.landing;
    }
    EXPECT_TRUE(fs::is_empty(home)) << "nothing was written into the home folder";
}

TEST_F(CommandLineWithoutServer, UnwritableDownloadFolderEndsTheReceiverBeforeTheSenderHearsOfIt)
{
    const fs::path readOnly = scratch() / "read-only";
    // Loses its write permission on the next line and gets it back before the last transfer, so
    // that TearDown() can remove it like any other folder.
    fs::create_directories(readOnly);
    ::chmod(readOnly.c_str(), 0500);
    const fs::path file = scratch() / "a-file";
    std::ofstream(file) << "x";
    // A superuser may write into any folder; a folder below a file cannot be made by anyone.
    const fs::path unwritable = ::geteuid() == 0 ? file / "sub" : readOnly;

    auto sender = start("sender", {"-t", "kept for later"}, runtime());
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    auto receiver = receiveInto("refused", unwritable, code);
    EXPECT_EQ(receiver->waitForExit(programLimit), 1);
    const std::string output = receiver->output();
    EXPECT_TRUE(output.starts_with("Cannot ")) << output;
    EXPECT_NE(output.find(unwritable.string()), std::string::npos) << output;
    // The first line break is also the last character, so the message is exactly one line.
    EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
    EXPECT_FALSE(sender->waitForExit(1s)) << "the sender still waits: " << sender->output();
    // A sender prints its check when a receiver pairs with it; none here shows that the receiver
    // gave up before it got that far.
    EXPECT_EQ(sender->output().find("Check:"), std::string::npos) << sender->output();
    ::chmod(readOnly.c_str(), 0700);

    // The code was not spent: a receiver with a usable folder still gets the text.
    auto right = receive("right", code);
    EXPECT_EQ(right->waitForExit(programLimit), 0) << right->output();
    EXPECT_EQ(lastLine(right->output()), "kept for later");
}

TEST_F(CommandLineWithoutServer, CodeReadFromStandardInputNeverShowsInTheArguments)
{
    auto sender = start("sender", {"-t", "from the pipe"}, runtime());
    const std::string code = codeOf(*sender);
    ASSERT_FALSE(code.empty());
    const fs::path input = scratch() / "code.txt";
    // Blanks in front and a carriage return before the line end: "  123456\r\n" must be read as
    // 123456. The stream closes with the statement, so the file is complete when the receiver
    // starts.
    std::ofstream(input) << "  " << code << "\r\n";

    // A lone "-" takes the place of the code and makes the program read it from standard input,
    // which `input` connects to the file.
    auto receiver = start("receiver", {"-d", downloads().string(), "-"}, runtime(), {}, {.input = input});
    EXPECT_EQ(receiver->waitForExit(programLimit), 0) << receiver->output();
    EXPECT_EQ(lastLine(receiver->output()), "from the pipe");
    EXPECT_EQ(sender->waitForExit(programLimit), 0) << sender->output();
}

} // namespace
} // namespace tessaport::test
