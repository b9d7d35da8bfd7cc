/*
 * Derives a stable identity for the running Linux system: it reads os-release and the machine id
 * into an ordered record, renders that as one line of text and turns the text into a UUID. The
 * identity depends on the exact text, so a change to the fields, their order, the parsing or the
 * rendering gives an unchanged device a new identity. Logging goes through a masked copy and has
 * no effect on the result.
 */
#include "connection/device_identity.hpp"

#include "common/debug_log.hpp"
#include "wire/hex_text.hpp"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessaport {
namespace {

constexpr std::string_view deviceInfoLogPrefix = "device info: ";
constexpr std::string_view machineIdField = "machineId";
constexpr std::string_view maskedValue = "***";
constexpr std::string_view fallbackOsReleaseFile = "/usr/lib/os-release";

// os-release key -> record field, in record order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> osReleaseFields{{
    {"NAME", "name"},
    {"VERSION", "version"},
    {"ID", "id"},
    {"ID_LIKE", "idLike"},
    {"VERSION_CODENAME", "versionCodename"},
    {"VERSION_ID", "versionId"},
    {"PRETTY_NAME", "prettyName"},
    {"BUILD_ID", "buildId"},
    {"VARIANT", "variant"},
    {"VARIANT_ID", "variantId"},
}};

// The file's content; nullopt when it does not exist.
std::optional<std::string> readFile(const std::string& path)
{
    // status() follows symlinks and reports failures through error instead of throwing, so only a
    // missing file yields nullopt. A directory or an inaccessible path goes on to the throw below.
    std::error_code error;
    const auto type = std::filesystem::status(path, error).type();
    if (type == std::filesystem::file_type::not_found) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (type != std::filesystem::file_type::regular || !in) {
        throw std::runtime_error("Could not read device information from " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error("Could not read device information from " + path);
    }
    return content.str();
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    // For a space, "ab" and a newline, first is 1 and the last kept character is at 2, so the
    // length is 2 - 1 + 1 = 2.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// An os-release value: unquoted, or in single or double quotes where a
// backslash escapes the next character (shell-like, as os-release defines).
std::string osReleaseValue(std::string_view raw)
{
    raw = trimmed(raw);
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // quote.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        const char quote = raw.front();
        raw = raw.substr(1, raw.size() - 2);
        if (quote == '\'') {
            return std::string(raw);
        }
    }
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The backslash is skipped and the character after it is taken as it is. A backslash at
        // the very end has nothing to escape and is kept.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            ++i;
        }
        value += raw[i];
    }
    return value;
}

std::string sha1Hex(std::string_view data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("SHA-1 digest failed");
    }
    return lowerHex(digest.data(), length);
}

} // namespace

DeviceRecord linuxDeviceRecord(const std::string& osReleasePath, const std::string& machineIdPath)
{
    DeviceRecord record;
    // Each field gets its slot first, so record[i] matches osReleaseFields[i] below and the order
    // comes from the table, whatever order the file uses. Fields the file lacks stay empty.
    for (const auto& [key, field] : osReleaseFields) {
        record.emplace_back(field, std::string());
    }
    if (const auto osRelease = readFile(osReleasePath)) {
        std::istringstream lines(*osRelease);
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals == std::string::npos) {
                continue;
            }
            const auto key = trimmed(std::string_view(line).substr(0, equals));
            for (std::size_t i = 0; i < osReleaseFields.size(); ++i) {
                if (osReleaseFields[i].first == key) {
                    // The line was split at its first '=', so later ones stay in the value; a
                    // repeated key overwrites the earlier value.
                    record[i].second = osReleaseValue(std::string_view(line).substr(equals + 1));
                }
            }
        }
    }
    const auto machineId = readFile(machineIdPath);
    record.emplace_back(machineIdField, machineId ? std::string(trimmed(*machineId)) : std::string());
    return record;
}

std::string deviceRecordText(const DeviceRecord& record)
{
    std::string text = "{";
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += record[i].first + ": " + record[i].second;
    }
    return text + "}";
}

std::string deviceRecordLogText(const DeviceRecord& record)
{
    DeviceRecord masked = record;
    for (auto& [name, value] : masked) {
        // An empty id is left empty, so the log still shows that none was found.
        if (name == machineIdField && !value.empty()) {
            value = maskedValue;
        }
    }
    return deviceRecordText(masked);
}

std::string deviceIdentityFromRecordText(std::string_view recordText)
{
    const boost::uuids::name_generator_sha1 generator(boost::uuids::ns::url());
    // The UUID's name is the 40-character hex text, not the 20 raw digest bytes; hashing the bytes
    // would give another identity.
    return boost::uuids::to_string(generator(sha1Hex(recordText)));
}

std::optional<std::string> deviceIdentity()
{
    // Systems without /etc/os-release keep it only under /usr/lib.
    std::error_code error;
    // exists() with an error argument does not throw; a failed check counts as absent and selects
    // the fallback.
    const DeviceRecord record = linuxDeviceRecord(
        std::string(std::filesystem::exists(osReleaseFile, error) ? osReleaseFile : fallbackOsReleaseFile));
    const std::string text = deviceRecordText(record);
    debugLog(std::string(deviceInfoLogPrefix) + deviceRecordLogText(record));
    if (text.empty()) {
        return std::nullopt;
    }
    return deviceIdentityFromRecordText(text);
}

} // namespace tessaport
