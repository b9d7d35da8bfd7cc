/*
 * Runs terminalSafeText() over a table of texts and compares each result with the exact bytes
 * expected, covering control characters, UTF-8 letters and malformed sequences.
 */
#include "entry/terminal_safe_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaport {
namespace {

TEST(TerminalSafeText, ControlCharactersShowAndEverythingElseStays)
{
    struct Case {
        std::string name;
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain", "see you at six", "see you at six"},
        {"newline and tab", "a\tb\nc", "a\tb\nc"},
        {"clipboard set", "x\x1b]52;c;aGk=\x07y", "x\\x1b]52;c;aGk=\\x07y"},
        {"title set", "\x1b]0;owned\x1b\\", "\\x1b]0;owned\\x1b\\"},
        {"carriage return fakes a prompt", "ok\r$ ", "ok\\x0d$ "},
        {"delete and NUL", std::string("a\x7f") + '\0' + "b", "a\\x7f\\x00b"},
        {"C1 control sequence introducer",
         "a\xc2\x9b"
         "31mb",
         "a\\u009b31mb"},
        {"C1 range ends before U+00A0", "\xc2\x9f\xc2\xa0", "\\u009f\xc2\xa0"},
        {"multibyte letters", "Grüße, 日本", "Grüße, 日本"},
        {"a lone byte that is not UTF-8",
         "a\x9b"
         "b",
         "a\\x9bb"},
        {"a cut sequence", "a\xe6\x97", "a\\xe6\\x97"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminalSafeText(c.text), c.shown) << c.name;
    }
}

} // namespace
} // namespace tessaport
