#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

namespace tessaport {

enum class ConsoleColor { yellow, brightBlue };

// What the writer needs to know about the terminal behind its stream; tests
// replace the queries.
struct ConsoleTerminal {
    std::function<bool()> hasTerminal; // the stream is a terminal whose size can be read
    std::function<bool()> supportsEscapes; // the terminal accepts ANSI escape sequences
    std::function<int()> columns; // throws std::runtime_error when the size cannot be read
    std::function<bool()> isTerminal; // the stream is a terminal at all, even one without a size

    static ConsoleTerminal standardOutput();
};

// Puts messages on the console. A transient message stays on its line until
// the next message, of any kind, takes its place.
class ConsoleWriter {
public:
    ConsoleWriter(std::ostream& out, ConsoleTerminal terminal);

    void printLine(std::string_view text, bool newline = true, std::optional<ConsoleColor> color = {},
                   bool transient = false);

    bool hasTerminal() const;
    bool isTerminal() const;
    bool supportsEscapes() const;
    int columns() const;

private:
    std::ostream& out_;
    ConsoleTerminal terminal_;
    bool lastMessageTransient_ = false;
};

} // namespace tessaport
