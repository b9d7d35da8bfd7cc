#pragma once

#include <string_view>

namespace tessaport {

// The two devices of a code: the one that asked for it and the one that typed it.
enum class DeviceRole { issuer, joiner };

constexpr DeviceRole otherRole(DeviceRole role)
{
    return role == DeviceRole::issuer ? DeviceRole::joiner : DeviceRole::issuer;
}

constexpr std::string_view toString(DeviceRole role)
{
    return role == DeviceRole::issuer ? "issuer" : "joiner";
}

} // namespace tessaport
