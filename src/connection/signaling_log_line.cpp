/*
 * Builds the one-line debug texts for signaling messages sent, received or failed; the callers do
 * the writing.
 */
#include "connection/signaling_log_line.hpp"

#include "wire/signaling_message.hpp"

namespace tessaport {
namespace {

constexpr std::string_view kMaskedCode = "******";

} // namespace

std::string signalingLogLine(std::string_view prefix, std::string_view type, const Json& fields)
{
    // Masking works on a copy, so the caller's message keeps its real code.
    Json shown = fields;
    // Without the contains check, operator[] would add a masked member to messages that have none.
    if (shown.is_object() && shown.contains(kKeyMember)) {
        shown[std::string(kKeyMember)] = kMaskedCode;
    }
    std::string line(prefix);
    line += type;
    line += ": ";
    // Outside input may hold invalid UTF-8; a log line must not throw.
    line += shown.dump(-1, ' ', false, Json::error_handler_t::replace);
    return line;
}

std::string signalingFailureLine(std::string_view prefix, std::string_view type, std::string_view reason)
{
    std::string line(prefix);
    line += type;
    line += " failed: ";
    line += reason;
    return line;
}

} // namespace tessaport
