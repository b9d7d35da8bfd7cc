#include "server/relay_frame.hpp"

#include "server/server_config.hpp"
#include "wire/signaling_message.hpp"

namespace tessaport {
namespace {

// Reads only the top level of the frame; nested values are skipped, so a
// deeply nested frame costs no more than a flat one.
Json topLevel(const std::string& text)
{
    return Json::parse(
        text, [](int depth, Json::parse_event_t, Json&) { return depth <= 1; }, false);
}

} // namespace

std::optional<RelayOutcome> refusedFrame(const std::string& text, const std::string& code)
{
    const Json message = topLevel(text);
    if (!message.is_object()) {
        return RelayOutcome::droppedNotJson;
    }
    const auto key = message.find(kKeyMember);
    if (key == message.end() || !key->is_string() || key->get_ref<const std::string&>() != code) {
        return RelayOutcome::droppedWrongKey;
    }
    return std::nullopt;
}

} // namespace tessaport
