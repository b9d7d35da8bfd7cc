/*
 * Checks a code's shape only, not whether it was issued: "012345" passes, "12345" and "12 456" do
 * not.
 */
#include "wire/code_format.hpp"

#include <algorithm>

namespace tessaport {

bool isWellFormedCode(std::string_view text)
{
    return text.size() == codeLength &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace tessaport
