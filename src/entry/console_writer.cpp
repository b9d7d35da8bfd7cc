/*
 * Prints console messages in one of two ways. When the terminal queries report a readable size and
 * escape support, printLine clears a transient message still on the line, applies colour and
 * records whether the new text is transient; otherwise it writes plain text. The queries made by
 * standardOutput describe standard output, whatever stream the writer is given.
 */
#include "entry/console_writer.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tessaport {
namespace {

constexpr std::string_view returnToLineStart = "\r";
constexpr std::string_view eraseLine = "\033[2K";
constexpr std::string_view resetColor = "\033[m";
constexpr std::string_view terminalSizeError = "Could not get terminal size";

std::string_view colorSequence(ConsoleColor color)
{
    switch (color) {
    case ConsoleColor::yellow:
        return "\033[33m";
    case ConsoleColor::brightBlue:
        return "\033[94m";
    }
    return {};
}

std::optional<int> standardOutputColumns()
{
    winsize size{};
    // A terminal can answer with zero columns; that counts as unknown, so a width of 0 is not
    // returned.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return size.ws_col;
}

} // namespace

ConsoleTerminal ConsoleTerminal::standardOutput()
{
    ConsoleTerminal terminal;
    // Asked once: these are asked about for every item, and a redirected
    // output does not become a terminal.
    const bool isTerminal = isatty(STDOUT_FILENO) == 1;
    // The size is read again on each call, so a resize takes effect at once; only isTerminal is
    // captured, by value, since the lambda outlives this function.
    terminal.hasTerminal = [isTerminal] { return isTerminal && standardOutputColumns().has_value(); };
    terminal.supportsEscapes = [isTerminal] {
        const char* term = std::getenv("TERM");
        return isTerminal && term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
    };
    terminal.columns = [] {
        if (auto columns = standardOutputColumns()) {
            return *columns;
        }
        throw std::runtime_error(std::string(terminalSizeError));
    };
    terminal.isTerminal = [isTerminal] { return isTerminal; };
    return terminal;
}

ConsoleWriter::ConsoleWriter(std::ostream& out, ConsoleTerminal terminal) : out_(out), terminal_(std::move(terminal))
{
}

void ConsoleWriter::printLine(std::string_view text, bool newline, std::optional<ConsoleColor> color, bool transient)
{
    if (hasTerminal() && supportsEscapes()) {
        // A transient message left the cursor at its end with no newline. Without the return and
        // the erase, the next text would be appended to it.
        if (lastMessageTransient_) {
            out_ << returnToLineStart << eraseLine;
        }
        if (color) {
            out_ << colorSequence(*color);
        }
        out_ << text;
        if (newline && !transient) {
            out_ << '\n';
        }
        if (color) {
            out_ << resetColor;
        }
        lastMessageTransient_ = transient;
    } else {
        // Nothing can be erased here, so colour and transience are ignored: a transient message
        // with newline set gets a line of its own.
        out_ << text;
        if (newline) {
            out_ << '\n';
        }
    }
    // Progress and the code must show at once, not when a buffer fills.
    out_.flush();
}

bool ConsoleWriter::hasTerminal() const
{
    // An unset query counts as no, since calling an empty std::function would throw.
    return terminal_.hasTerminal && terminal_.hasTerminal();
}

bool ConsoleWriter::isTerminal() const
{
    return terminal_.isTerminal && terminal_.isTerminal();
}

bool ConsoleWriter::supportsEscapes() const
{
    return terminal_.supportsEscapes && terminal_.supportsEscapes();
}

int ConsoleWriter::columns() const
{
    if (!terminal_.columns) {
        throw std::runtime_error(std::string(terminalSizeError));
    }
    return terminal_.columns();
}

} // namespace tessaport
