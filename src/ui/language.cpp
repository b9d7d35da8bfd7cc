/*
 * Keeps the fixed table of languages and looks entries up by exact code, with the first entry as
 * the fallback.
 */
#include "ui/language.hpp"

namespace tessaport {

std::string Language::toString() const
{
    return "Language{locale: " + code + ", isRTL: " + (isRTL ? "true" : "false") + ", languageName: " + languageName +
        "}";
}

const std::vector<Language>& supportedLanguages()
{
    // Built on the first call and not changed afterwards, so references into it, such as those
    // findLanguage returns, stay valid.
    static const std::vector<Language> languages{
        {"en", false, "English"}, {"hi", false, "Hindi"},   {"ar", true, "Arabic"},
        {"fr", false, "French"},  {"zh", false, "Chinese"},
    };
    return languages;
}

const Language& findLanguage(const std::string& code)
{
    for (const Language& language : supportedLanguages()) {
        if (language.code == code) {
            return language;
        }
    }
    return supportedLanguages().front();
}

} // namespace tessaport
