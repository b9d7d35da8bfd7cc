/*
 * Checks the progress display of a transfer at two levels. The first part calls progressLine
 * directly and compares the laid-out text for a given name, byte counts, elapsed time and width.
 * The second part feeds onProgress events to a ConsoleProgress whose writer prints into a string
 * stream, whose terminal is a set of lambdas and whose clock moves only when a test advances it.
 * Where those tests expect a transient line they build it with progressLine, so they pin down when
 * a line is drawn, wiped or completed, and leave its layout to the first part.
 */
#include "entry/console_progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tessaport {
namespace {

using namespace std::chrono_literals;

std::string spaces(std::size_t count)
{
    return std::string(count, ' ');
}

// The speed comes from done minus startOffset over the elapsed time, and the remaining time from
// total minus done at that speed. For example, 524288 bytes in 2000000 microseconds give 256 KB/s,
// and the other 524288 bytes then need 2 s.
struct LineCase {
    const char* name;
    std::string displayName;
    std::int64_t done;
    std::int64_t total;
    std::int64_t startOffset;
    std::int64_t elapsedMicroseconds;
    int width;
    std::string line;
};

class ProgressLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ProgressLineTest, LaysOutTheLine)
{
    const auto& c = GetParam();
    EXPECT_EQ(progressLine(c.displayName, c.done, c.total, c.startOffset, c.elapsedMicroseconds, c.width), c.line);
}

const std::string longName =
    "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789";

// A line aims at width minus one characters: padding goes before the speed, and a long name gives
// way. At width 80 the rest of the long-name line takes 38 characters, leaving 41 for the name:
// 19, three dots and 19. At least nine characters of a name are kept, so at width 20 the line runs
// to 30, past the width. A name of 12 is no longer than its shortened form and stays whole; one of
// 13 is cut. Minutes start above 60 seconds, and an hour still reads 60 m 0 s.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ProgressLineTest,
    testing::Values(
        LineCase{"speedAndTime", "photo.jpg", 524288, 1048576, 0, 2000000, 80,
                 "photo.jpg: 512 KB / 1.0 MB (50%)" + spaces(33) + "[256 KB/s] 2 s"},
        LineCase{"sixtySeconds", "r60", 1000, 61000, 0, 1000000, 80,
                 "r60: 1000 B / 60 KB (1%)" + spaces(40) + "[1000 B/s] 60 s"},
        LineCase{"sixtyOneSeconds", "r61", 1000, 62000, 0, 1000000, 80,
                 "r61: 1000 B / 61 KB (1%)" + spaces(37) + "[1000 B/s] 1 m 1 s"},
        LineCase{"oneHour", "r3600", 1000, 3601000, 0, 1000000, 80,
                 "r3600: 1000 B / 3.4 MB (0%)" + spaces(33) + "[1000 B/s] 60 m 0 s"},
        LineCase{"nothingRemaining", "full", 5000, 5000, 0, 1000000, 80,
                 "full: 5 KB / 5 KB (100%)" + spaces(47) + "[5 KB/s]"},
        LineCase{"zeroTotalNoPercentage", "zero", 0, 0, 0, 5000000, 80, "zero: 0 B / 0 B" + spaces(64)},
        LineCase{"underOneMillisecondNoSpeed", "slow", 0, 100, 0, 999, 80, "slow: 0 B / 100 B (0%)" + spaces(57)},
        LineCase{"speedCountsFromTheStartOffset", "resumed", 2097152, 4194304, 1048576, 1000000, 80,
                 "resumed: 2.0 MB / 4.0 MB (50%)" + spaces(35) + "[1.0 MB/s] 2 s"},
        LineCase{"longNameShortenedInTheMiddle", longName, 524288, 1048576, 0, 2000000, 80,
                 "0123456789012345678...1234567890123456789: 512 KB / 1.0 MB (50%) [256 KB/s] 2 s"},
        LineCase{"narrowKeepsNineCharacters", "abcdefghijklmnopqrstuvwxyz", 0, 10, 0, 0, 20,
                 "abcd...vwxyz: 0 B / 10 B (0%) "},
        LineCase{"narrowShortNameStaysWhole", "abc", 0, 10, 0, 0, 20, "abc: 0 B / 10 B (0%) "},
        LineCase{"narrowNameNoLongerThanShortenedStaysWhole", "abcdefghijkl", 0, 10, 0, 0, 20,
                 "abcdefghijkl: 0 B / 10 B (0%) "},
        LineCase{"narrowNameOneLongerIsShortened", "abcdefghijklm", 0, 10, 0, 0, 20, "abcd...ijklm: 0 B / 10 B (0%) "},
        LineCase{"cutBetweenCharactersNotBytes",
                 "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"
                 "\u00e4\u00e4\u00e4\u00e4"
                 "\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6"
                 "\u00f6\u00f6\u00f6\u00f6",
                 0, 10, 0, 0, 40,
                 "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4..."
                 "\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6\u00f6"
                 ": 0 B / 10 B (0%) "}),
    [](const auto& info) { return info.param.name; });

// Counts characters, not bytes, as a terminal shows them.
std::size_t characterCount(const std::string& text)
{
    std::size_t count = 0;
    for (unsigned char byte : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and add nothing, so a two-byte letter
        // such as C3 A4 counts once.
        count += (byte & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

TEST(ProgressLineWidthTest, EightyColumnsGiveSeventyNineCharacters)
{
    // The names include a short one, two that must be shortened (100 and 200 characters) and one
    // with two-byte letters, while the done values run from nothing to the full 5 GB.
    const std::string names[] = {"a", "photo.jpg", longName, longName + longName, "dir/\u00e4\u00f6\u00fc.txt"};
    const std::int64_t dones[] = {0, 1, 524288, 1073741824, 5368709120};
    for (const auto& name : names) {
        for (std::int64_t done : dones) {
            const std::string line = progressLine(name, done, 5368709120, 0, 3000000, 80);
            EXPECT_EQ(characterCount(line), 79u) << line;
        }
    }
}

class FakeClock {
public:
    // A fixed start instead of the real time gives the same durations in each run.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1700000000s);

    ConsoleProgress::Clock clock()
    {
        // The function keeps a pointer to this object and reads now at each call, so a later
        // advance reaches a ConsoleProgress that is already built. The FakeClock must outlive it.
        return [this] { return now; };
    }
    void advance(std::chrono::milliseconds step) { now += step; }
};

// Each answer is a separate function, so a test can take this terminal and replace just one of
// them.
ConsoleTerminal escapeTerminal()
{
    ConsoleTerminal terminal;
    terminal.hasTerminal = [] { return true; };
    terminal.supportsEscapes = [] { return true; };
    terminal.columns = [] { return 80; };
    return terminal;
}

std::string yellowTransient(const std::string& line)
{
    // No newline is expected: the cursor stays on the row, which lets the next message wipe it.
    return "\033[33m" + line + "\033[m";
}

// Carriage return to the first column, then the escape that erases the whole row.
constexpr const char* wipe = "\r\033[2K";

class ConsoleProgressTest : public testing::Test {
protected:
    std::ostringstream out;
    std::map<std::string, std::string> shownPaths;
    FakeClock clock;

    ConsoleProgress makeProgress(ConsoleTerminal terminal = escapeTerminal())
    {
        // The fixture owns the writer because the returned ConsoleProgress prints through it for
        // the rest of the test. A second call in the same test would destroy the writer that the
        // first result uses.
        writer = std::make_unique<ConsoleWriter>(out, std::move(terminal));
        return ConsoleProgress(
            *writer,
            [this](const std::string& id) -> std::optional<std::string> {
                auto found = shownPaths.find(id);
                return found == shownPaths.end() ? std::nullopt : std::optional(found->second);
            },
            clock.clock());
    }

private:
    std::unique_ptr<ConsoleWriter> writer;
};

// Events fall at 0, 1.0, 1.5, 2.0, 2.6 and 3.0 s. The one at 1.5 s draws the first line, the one
// at 2.0 s comes only 0.5 s later and is dropped, and the one at 2.6 s replaces the line.
// Completion does not wait for the interval: at 3.0 s it wipes the line and leaves a permanent
// one. Elapsed time counts from the first event, hence 1500000 and 2600000.
TEST_F(ConsoleProgressTest, LinesStartAfterOneSecondAndRefreshAtMostOncePerSecond)
{
    auto progress = makeProgress();

    progress.onProgress("a", 0, 1000);
    clock.advance(1000ms);
    progress.onProgress("a", 100, 1000); // exactly one second is not yet more than one
    EXPECT_EQ(out.str(), "");
    clock.advance(500ms);
    progress.onProgress("a", 300, 1000);
    clock.advance(500ms);
    progress.onProgress("a", 400, 1000);
    clock.advance(600ms);
    progress.onProgress("a", 600, 1000);
    clock.advance(400ms);
    progress.onProgress("a", 1000, 1000);

    EXPECT_EQ(out.str(),
              yellowTransient(progressLine("a", 300, 1000, 0, 1500000, 80)) + wipe +
                  yellowTransient(progressLine("a", 600, 1000, 0, 2600000, 80)) + wipe + "a: 1000 B\n");
}

TEST_F(ConsoleProgressTest, ItemDoneWithinOneSecondShowsOnlyItsCompletionLine)
{
    auto progress = makeProgress();

    progress.onProgress("a", 0, 2048);
    clock.advance(900ms);
    progress.onProgress("a", 1024, 2048);
    // Only 0.9 s have passed, so no transient line was drawn and the completion line has no wipe
    // before it.
    progress.onProgress("a", 2048, 2048);

    EXPECT_EQ(out.str(), "a: 2 KB\n");
}

TEST_F(ConsoleProgressTest, ZeroByteItemCompletesAtItsFirstEvent)
{
    auto progress = makeProgress();

    progress.onProgress("empty.txt", 0, 0);

    EXPECT_EQ(out.str(), "empty.txt: 0 B\n");
}

TEST_F(ConsoleProgressTest, NewItemRestartsTimingFromItsOwnFirstEvent)
{
    auto progress = makeProgress();

    progress.onProgress("a", 0, 100);
    clock.advance(5000ms);
    progress.onProgress("a", 100, 100);
    // Drops what a has written, so that the checks below see only the output of b.
    out.str("");

    progress.onProgress("b", 4096, 10240); // continued from an earlier transfer
    clock.advance(800ms);
    progress.onProgress("b", 5120, 10240);
    EXPECT_EQ(out.str(), "");
    clock.advance(400ms);
    // Now 1.2 s after the first event of b, the line is due. Its start offset is 4096, so the
    // speed covers only the 2048 bytes moved since then, not all 6144.
    progress.onProgress("b", 6144, 10240);

    EXPECT_EQ(out.str(), yellowTransient(progressLine("b", 6144, 10240, 4096, 1200000, 80)));
}

// The second event comes after 2 s and also completes the item, yet this id gets neither a
// transient nor a completion line.
TEST_F(ConsoleProgressTest, TransferredTextShowsNothing)
{
    auto progress = makeProgress();

    progress.onProgress(".tessaport_text", 0, 5);
    clock.advance(2000ms);
    progress.onProgress(".tessaport_text", 5, 5);

    EXPECT_EQ(out.str(), "");
}

TEST_F(ConsoleProgressTest, RedirectedOutputGetsOnlyCompletionLines)
{
    ConsoleTerminal redirected = escapeTerminal();
    redirected.hasTerminal = [] { return false; };
    auto progress = makeProgress(redirected);

    progress.onProgress("a", 0, 3000);
    // The events at 1.5 and 3.0 s would each draw a line on a terminal. The third round reaches
    // 3000 of 3000 and completes a.
    for (int second = 1; second <= 3; ++second) {
        clock.advance(1500ms);
        progress.onProgress("a", second * 1000, 3000);
    }
    progress.onProgress("b", 7, 7);

    EXPECT_EQ(out.str(), "a: 3 KB\nb: 7 B\n");
}

TEST_F(ConsoleProgressTest, UnreadableTerminalSizeSkipsTheLineAndGoesOn)
{
    ConsoleTerminal vanishing = escapeTerminal();
    vanishing.columns = []() -> int { throw std::runtime_error("Could not get terminal size"); };
    auto progress = makeProgress(vanishing);

    progress.onProgress("a", 0, 10);
    clock.advance(2000ms);
    // A line is due after 2 s, so the width is asked for and the exception must stay inside
    // onProgress. The completion line later appears without a width, and without a wipe since
    // nothing was drawn.
    EXPECT_NO_THROW(progress.onProgress("a", 5, 10));
    clock.advance(2000ms);
    EXPECT_NO_THROW(progress.onProgress("a", 10, 10));

    EXPECT_EQ(out.str(), "a: 10 B\n");
}

struct NameCase {
    const char* name;
    std::optional<std::string> path; // where the task shows the item, if anywhere
    std::string shown;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ConsoleProgressNameTest : public ConsoleProgressTest, public testing::WithParamInterface<NameCase> {};

TEST_P(ConsoleProgressNameTest, ShowsTheShownPathOrTheId)
{
    if (GetParam().path) {
        shownPaths["dir/a.txt"] = *GetParam().path;
    }
    auto progress = makeProgress();

    progress.onProgress("dir/a.txt", 3, 3);

    EXPECT_EQ(out.str(), GetParam().shown + ": 3 B\n");
}

// In the control character case, the escape, the tab, 0x7F and the two-byte character C2 9B each
// become one question mark, while the printable rest of the escape sequence stays. The literal is
// split after \x9b because the following c would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    ShownPaths, ConsoleProgressNameTest,
    testing::Values(NameCase{"shownPath", "/home/me/a.txt", "/home/me/a.txt"},
                    NameCase{"noPath", std::nullopt, "dir/a.txt"},
                    NameCase{"controlCharactersReplaced",
                             "a\033[2J\tb\x7f\xc2\x9b"
                             "c\u00e4",
                             "a?[2J?b??c\u00e4"},
                    // A sender's own path as its disk holds it: bytes that are not UTF-8 show as U+FFFD.
                    NameCase{"bytesThatAreNotUtf8", "/stick/bad\xffname\xc3.txt", "/stick/bad\uFFFDname\uFFFD.txt"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConsoleProgressTest, WithoutAWayToShowPathsShowsTheId)
{
    // A local writer is needed because the fixture's own is private and filled only by
    // makeProgress, which passes a path lookup every time.
    ConsoleWriter writer(out, escapeTerminal());
    ConsoleProgress progress(writer, {}, clock.clock());

    progress.onProgress("a\nb", 1, 1);

    EXPECT_EQ(out.str(), "a?b: 1 B\n");
}

} // namespace
} // namespace tessaport
