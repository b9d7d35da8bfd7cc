#pragma once

#include "ui/language.hpp"

#include <QString>
#include <QStringList>

#include <map>
#include <string>

namespace tessaport {

class AppState;

// The supported language for the device's preferred languages (most preferred
// first), matched by language code; English when none matches.
const Language& resolveLanguage(const QStringList& preferredLanguages);
// Sets the text direction, loads the language's texts and the toolkit's own
// translations, records "lang_code" and notifies `state`.
void applyLanguage(AppState& state, const Language& language);
// Replaces the language texts with the asset "assets/lang/<code>.json"; false
// (texts unchanged) when it is missing or not a JSON object.
bool loadLanguageTexts(const Language& language);
const std::map<std::string, std::string>& languageTexts();

} // namespace tessaport
