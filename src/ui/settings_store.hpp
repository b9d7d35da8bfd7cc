#pragma once

#include <QString>

#include <optional>

namespace tessaport {

// The window's two stored preferences, kept by the platform's preferences
// store. The command line touches neither.
class SettingsStore {
public:
    static constexpr const char* themeModeKey = "theme_mode";
    static constexpr const char* languageCodeKey = "lang_code";

    std::optional<QString> readText(const QString& key) const;
    // Updated in memory at once and written out later; a failed write is not reported.
    void writeText(const QString& key, const QString& value);
};

} // namespace tessaport
