#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaport {

// Field name -> value, in a fixed order that stays the same on an unchanged device.
using DeviceRecord = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view osReleaseFile = "/etc/os-release";
inline constexpr std::string_view machineIdFile = "/etc/machine-id";

// The running Linux system's record: fields of os-release, then "machineId".
// A missing file leaves its fields empty; a file that exists but cannot be
// read throws std::runtime_error.
DeviceRecord linuxDeviceRecord(const std::string& osReleasePath = std::string(osReleaseFile),
                               const std::string& machineIdPath = std::string(machineIdFile));

// "{name: value, name: value}"
std::string deviceRecordText(const DeviceRecord& record);

// The record text with confidential values (the machine id) masked; the only
// form of the record that may be logged.
std::string deviceRecordLogText(const DeviceRecord& record);

// Version-5 UUID (URL namespace) over the lowercase hexadecimal SHA-1 of the
// record text, in canonical lowercase form.
std::string deviceIdentityFromRecordText(std::string_view recordText);

// The identity of the running system, stable across runs; nullopt when the
// record text is empty. Throws when the device information cannot be read.
std::optional<std::string> deviceIdentity();

} // namespace tessaport
