/*
 * Picks a supported language from the user's preferences and switches the window to it.
 * applyLanguage sets the direction, texts and toolkit translation before it notifies the state, so
 * that listeners already read the new values. The text table and the installed translator are
 * static and carry over from one switch to the next.
 */
#include "ui/localisation.hpp"

#include "transfer/task_model.hpp"
#include "ui/app_state.hpp"
#include "ui/settings_store.hpp"
#include "ui/text_direction.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tessaport {

namespace {

constexpr const char* languageAssetFolder = ":/assets/lang/";

std::map<std::string, std::string>& texts()
{
    static std::map<std::string, std::string> table;
    return table;
}

// The toolkit's own component texts (dialog buttons, text menus) in the language.
void installToolkitTranslation(const Language& language)
{
    static QTranslator* installed = nullptr;
    // The previous translator is removed before it is deleted, as the application holds a plain
    // pointer to it.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    auto translator = new QTranslator;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Kept only if it both loads and installs; otherwise it is deleted and no translator stays
    // installed from here.
    if (translator->load(QLocale(QString::fromStdString(language.code)), "qt", "_", folder) &&
        QCoreApplication::installTranslator(translator)) {
        installed = translator;
    } else {
        delete translator;
    }
}

} // namespace

const Language& resolveLanguage(const QStringList& preferredLanguages)
{
    // The user's order counts, not the table's: "de", "fr-CA", "en" gives French, as "de" is not
    // in the table and "fr-CA" reduces to "fr".
    for (const QString& name : preferredLanguages) {
        // QLocale normalises the code ("iw" -> "he") and drops script and region.
        const QString code = QLocale::languageToCode(QLocale(name).language());
        for (const Language& language : supportedLanguages()) {
            if (code.toStdString() == language.code) {
                return language;
            }
        }
    }
    return supportedLanguages().front();
}

void applyLanguage(AppState& state, const Language& language)
{
    setCurrentTextDirection(language.isRTL ? TextDirection::rightToLeft : TextDirection::leftToRight);
    loadLanguageTexts(language);
    installToolkitTranslation(language);
    SettingsStore().writeText(SettingsStore::languageCodeKey, QString::fromStdString(language.code));
    state.notify();
}

bool loadLanguageTexts(const Language& language)
{
    QFile file(QString(languageAssetFolder) + QString::fromStdString(language.code) + ".json");
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray content = file.readAll();
    // The last argument turns exceptions off: broken JSON comes back as a discarded value, which
    // the object check below rejects.
    const Json parsed = Json::parse(content.begin(), content.end(), nullptr, false);
    if (!parsed.is_object()) {
        return false;
    }
    // Filled aside and moved in at the end, so a failed load leaves the current texts alone.
    std::map<std::string, std::string> table;
    for (const auto& [key, value] : parsed.items()) {
        // Values that are not strings are kept as their JSON text: the number 5 becomes "5".
        table[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    texts() = std::move(table);
    return true;
}

const std::map<std::string, std::string>& languageTexts()
{
    return texts();
}

} // namespace tessaport
