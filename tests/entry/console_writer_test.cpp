/*
 * Checks the exact bytes ConsoleWriter sends to its stream for plain, coloured and transient
 * messages. A transient message stays on its row without a newline on a terminal that supports
 * escapes, and the next printLine call wipes it first; elsewhere it becomes an ordinary line. The
 * tests therefore depend on the order of calls, because the writer remembers between them whether
 * a transient message is showing. Fake terminals choose the mode, except in the last test, which
 * asks the real standard output.
 */
#include "entry/console_writer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace tessaport {
namespace {

ConsoleTerminal fakeTerminal(bool hasTerminal, bool supportsEscapes)
{
    ConsoleTerminal terminal;
    terminal.hasTerminal = [hasTerminal] { return hasTerminal; };
    terminal.supportsEscapes = [supportsEscapes] { return supportsEscapes; };
    terminal.columns = [] { return 80; };
    return terminal;
}

// What the command line does around a sending task's code: "Code: ", the code
// as a transient message, the wipe when the peer connects, then a result line.
void printCodeSequence(ConsoleWriter& writer)
{
    writer.printLine("Code: ", false);
    writer.printLine("123456", true, ConsoleColor::brightBlue, true);
    // An empty message without a newline still triggers the pending wipe, and on a plain stream it
    // writes nothing.
    writer.printLine("", false);
    writer.printLine("done");
}

TEST(ConsoleWriterTest, EscapeTerminalColoursAndWipesTransientLines)
{
    std::ostringstream out;
    ConsoleWriter writer(out, fakeTerminal(true, true));

    printCodeSequence(writer);

    // The wipe erases the whole row, so the label before the code disappears with it.
    EXPECT_EQ(out.str(), "Code: \033[94m123456\033[m\r\033[2Kdone\n");
}

TEST(ConsoleWriterTest, EachTransientLineReplacesThePreviousOne)
{
    std::ostringstream out;
    ConsoleWriter writer(out, fakeTerminal(true, true));

    writer.printLine("first", true, ConsoleColor::yellow, true);
    writer.printLine("second", true, ConsoleColor::yellow, true);
    writer.printLine("kept");
    // The line before this one was permanent, so no wipe may come here.
    writer.printLine("after");

    EXPECT_EQ(out.str(),
              "\033[33mfirst\033[m"
              "\r\033[2K\033[33msecond\033[m"
              "\r\033[2Kkept\n"
              "after\n");
}

TEST(ConsoleWriterTest, ColouredLineEndsBeforeTheColourReset)
{
    std::ostringstream out;
    ConsoleWriter writer(out, fakeTerminal(true, true));

    // For a permanent line the newline goes inside the colour, before the reset; a transient one
    // has no newline there at all.
    writer.printLine("blue", true, ConsoleColor::brightBlue);

    EXPECT_EQ(out.str(), "\033[94mblue\n\033[m");
}

struct PlainCase {
    const char* name;
    bool hasTerminal;
    bool supportsEscapes;
};

// Escapes need both a terminal and escape support. The three cases are the combinations in which
// at least one is missing.
class ConsoleWriterPlainTest : public testing::TestWithParam<PlainCase> {};

TEST_P(ConsoleWriterPlainTest, WritesNoEscapesAndEndsTransientLines)
{
    std::ostringstream out;
    ConsoleWriter writer(out, fakeTerminal(GetParam().hasTerminal, GetParam().supportsEscapes));

    printCodeSequence(writer);
    writer.printLine("progress", true, ConsoleColor::yellow, true);

    EXPECT_EQ(out.str(), "Code: 123456\ndone\nprogress\n");
}

INSTANTIATE_TEST_SUITE_P(Streams, ConsoleWriterPlainTest,
                         testing::Values(PlainCase{"redirected", false, false},
                                         PlainCase{"redirectedWithTerm", false, true},
                                         PlainCase{"dumbTerminal", true, false}),
                         [](const auto& info) { return info.param.name; });

// Holds everything written until the stream is flushed.
class HoldingBuffer : public std::stringbuf {
public:
    std::string delivered;

protected:
    // Flushing the stream calls this. Text that was written but not flushed stays in the base
    // buffer and is absent from delivered; clearing the buffer keeps the next flush from
    // delivering it twice.
    int sync() override
    {
        delivered += str();
        str("");
        return 0;
    }
};

TEST(ConsoleWriterTest, EveryMessageIsFlushed)
{
    HoldingBuffer buffer;
    std::ostream out(&buffer);
    ConsoleWriter writer(out, fakeTerminal(true, true));

    writer.printLine("Code: ", false);
    EXPECT_EQ(buffer.delivered, "Code: ");
    writer.printLine("1 s", true, ConsoleColor::yellow, true);
    EXPECT_EQ(buffer.delivered, "Code: \033[33m1 s\033[m");
}

TEST(ConsoleWriterTest, StandardOutputWithoutTerminalHasNoSize)
{
    // The test needs a standard output that is redirected, so it is skipped when run directly in a
    // terminal.
    if (isatty(STDOUT_FILENO) == 1) {
        GTEST_SKIP() << "standard output is a terminal";
    }
    std::ostringstream out;
    ConsoleWriter writer(out, ConsoleTerminal::standardOutput());

    EXPECT_FALSE(writer.hasTerminal());
    EXPECT_FALSE(writer.supportsEscapes());
    try {
        writer.columns();
        // Reached only if columns() returned; a width made up for a missing terminal would
        // otherwise pass unnoticed.
        FAIL() << "columns() gave a width without a terminal";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not get terminal size");
    }
}

} // namespace
} // namespace tessaport
