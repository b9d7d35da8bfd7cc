/*
 * Reads and writes text preferences through a QSettings opened for each call; a key that was never
 * stored reads as nullopt, not as empty text.
 */
#include "ui/settings_store.hpp"

#include <QSettings>

namespace tessaport {

std::optional<QString> SettingsStore::readText(const QString& key) const
{
    QSettings settings;
    const QVariant value = settings.value(key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

void SettingsStore::writeText(const QString& key, const QString& value)
{
    QSettings settings;
    settings.setValue(key, value);
}

} // namespace tessaport
