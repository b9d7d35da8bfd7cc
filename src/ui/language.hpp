#pragma once

#include <string>
#include <vector>

namespace tessaport {

// One language of the window.
struct Language {
    std::string code; // language only: "en", "ar"
    bool isRTL = false;
    std::string languageName;

    // "Language{locale: en, isRTL: false, languageName: English}"
    std::string toString() const;
};

// en, hi, ar, fr, zh in this order; the first is the default.
const std::vector<Language>& supportedLanguages();
// The entry with this code, English when none has it.
const Language& findLanguage(const std::string& code);

} // namespace tessaport
