#pragma once

#include <string>
#include <string_view>

namespace tessaport {

// `text` with every control character but newline and tab written out (ESC as
// "\x1b", U+009B as "\u009b") and every byte that is not valid UTF-8 as
// "\xNN", so that a peer's text cannot drive the terminal it is shown on.
std::string terminalSafeText(std::string_view text);

} // namespace tessaport
