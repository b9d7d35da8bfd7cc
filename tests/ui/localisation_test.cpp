/*
 * Tests how a language is found by its code, how a list of preferred locale names is resolved to a
 * supported language, and how a language's texts are loaded. English is the answer wherever
 * nothing matches. The loaded texts form one shared table: languageTexts() reads what the last
 * successful loadLanguageTexts() left there, so both text tests load a language before they read.
 */
#include "ui/language.hpp"
#include "ui/localisation.hpp"

#include <gtest/gtest.h>

namespace tessaport::test {
namespace {

TEST(Languages, AreTheFiveInOrderWithEnglishForAnyOtherCode)
{
    std::vector<std::string> codes;
    for (const Language& language : supportedLanguages())
        codes.push_back(language.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"en", "hi", "ar", "fr", "zh"}));

    EXPECT_EQ(findLanguage("ar").toString(), "Language{locale: ar, isRTL: true, languageName: Arabic}");
    EXPECT_EQ(findLanguage("fr").languageName, "French");
    EXPECT_EQ(findLanguage("ja").code, "en");
    EXPECT_EQ(findLanguage("").code, "en");
}

struct PreferenceCase {
    std::string name;
    QStringList preferred;
    std::string code;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PreferenceCase& c, std::ostream* out)
{
    *out << c.name;
}

class LanguageResolution : public ::testing::TestWithParam<PreferenceCase> {};

// Preferences are tried in order, and only the language part of a name has to match. For {"ja",
// "fr-CA"} the first has no supported language, so the second decides and gives "fr"; an empty
// list gives "en".
TEST_P(LanguageResolution, MatchesTheFirstSupportedLanguageCode)
{
    EXPECT_EQ(resolveLanguage(GetParam().preferred).code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Preferences, LanguageResolution,
                         ::testing::Values(PreferenceCase{"ArabicWithRegion", {"ar-EG"}, "ar"},
                                           PreferenceCase{"ChineseWithScriptAndRegion", {"zh-Hant-TW"}, "zh"},
                                           PreferenceCase{"UnsupportedFallsBack", {"ja-JP"}, "en"},
                                           PreferenceCase{"SecondChoiceWhenFirstUnsupported", {"ja", "fr-CA"}, "fr"},
                                           PreferenceCase{"NoneAtAll", {}, "en"}),
                         [](const auto& info) { return info.param.name; });

TEST(LanguageTexts, LoadEveryValueAsTextFromTheLanguageAsset)
{
    ASSERT_TRUE(loadLanguageTexts(findLanguage("ar")));
    EXPECT_EQ(languageTexts().at("cancel"), "إلغاء");
    // Values that are not strings become their text renderings.
    EXPECT_EQ(languageTexts().at("right_to_left"), "true");
    EXPECT_EQ(languageTexts().at("revision"), "1");

    ASSERT_TRUE(loadLanguageTexts(findLanguage("fr")));
    EXPECT_EQ(languageTexts().at("right_to_left"), "false");
}

// The language "xx" has no asset, so its load returns false and the Chinese table loaded just
// before must still answer.
TEST(LanguageTexts, AMissingAssetKeepsThePreviousTable)
{
    ASSERT_TRUE(loadLanguageTexts(findLanguage("zh")));
    EXPECT_FALSE(loadLanguageTexts(Language{"xx", false, "Nowhere"}));
    EXPECT_EQ(languageTexts().at("cancel"), "取消");
}

} // namespace
} // namespace tessaport::test
