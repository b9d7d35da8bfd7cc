/*
 * Parses JSON through a callback that drops whatever lies beyond the depth limit while the rest is
 * still built, and records that something was dropped.
 */
#include "wire/bounded_json.hpp"

namespace tessaport {

BoundedJson parseBoundedJson(std::string_view text)
{
    BoundedJson read;
    const auto keep = [&read](int depth, Json::parse_event_t, Json&) {
        if (depth > jsonDepthLimit) {
            read.cut = true;
            return false;
        }
        return true;
    };
    try {
        // The final false turns parse exceptions off, so malformed text gives a discarded value;
        // the catch gives the same result for anything still thrown.
        read.value = Json::parse(text.begin(), text.end(), keep, false);
    } catch (const std::exception&) {
        read.value = Json(Json::value_t::discarded);
    }
    return read;
}

} // namespace tessaport
