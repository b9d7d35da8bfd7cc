// The root of the real window: its size, the stored theme and the device's
// language with its text direction.

#include "window_fixture.hpp"

#include "ui/settings_store.hpp"

#include <QLocale>

namespace tessaport::test {
namespace {

TEST_F(WindowTest, OpensAt400By600AndShrinksTo350By500AtMost)
{
    EXPECT_EQ(window->width(), 400);
    EXPECT_EQ(window->height(), 600);
    EXPECT_EQ(window->minimumSize(), QSize(350, 500));
}

// An unset stored value means that the key is not written at all, which is a different case from a
// stored "light".
struct ThemeCase {
    std::string name;
    std::optional<QString> stored;
    QColor background;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ThemeCase& c, std::ostream* out)
{
    *out << c.name;
}

class StoredTheme : public WindowTest, public ::testing::WithParamInterface<ThemeCase> {
protected:
    void prepare() override
    {
        // Stored before the window opens, so that the theme is already there when the window reads
        // it.
        if (GetParam().stored) QSettings().setValue("theme_mode", *GetParam().stored);
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        // The theme is process-wide: leave the light one for the next test.
        QSettings().clear();
        // Clearing the settings does not change the theme already applied. Opening a window
        // without the key applies the light one; the wait gives it time, and its result is not
        // checked.
        openWindow();
        waitUntil([&] { return window->color() == QColor(0xFF, 0xFF, 0xFF); });
        engine.reset();
    }
};

TEST_P(StoredTheme, PaintsTheWindowWithTheChosenTheme)
{
    ASSERT_TRUE(waitUntil([&] { return window->color() == GetParam().background; }));
    const bool dark = GetParam().background == QColor(0x16, 0x16, 0x16);
    // The singleton is fetched from the window's own engine, so it is the same object that the QML
    // code sees.
    QObject* state = engine->singletonInstance<QObject*>(qmlTypeId("Tessaport", 1, 0, "AppState"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->property("dark").toBool(), dark);
    EXPECT_EQ(state->property("seedColor").value<QColor>(), dark ? QColor(0x16, 0xB9, 0xFD) : QColor(0x21, 0x96, 0xF3));
}

// "Dark" with a capital paints white: the stored word is matched exactly, and anything else tested
// here gives the light theme.
INSTANTIATE_TEST_SUITE_P(Modes, StoredTheme,
                         ::testing::Values(ThemeCase{"NoKey", std::nullopt, QColor(0xFF, 0xFF, 0xFF)},
                                           ThemeCase{"Dark", QString("dark"), QColor(0x16, 0x16, 0x16)},
                                           ThemeCase{"OtherCase", QString("Dark"), QColor(0xFF, 0xFF, 0xFF)},
                                           ThemeCase{"Light", QString("light"), QColor(0xFF, 0xFF, 0xFF)}),
                         [](const auto& info) { return info.param.name; });

struct LanguageCase {
    std::string name;
    QLocale locale;
    bool rightToLeft;
    QString storedCode;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LanguageCase& c, std::ostream* out)
{
    *out << c.name;
}

class DeviceLanguage : public WindowTest, public ::testing::WithParamInterface<LanguageCase> {
protected:
    void prepare() override { QLocale::setDefault(GetParam().locale); }
    void TearDown() override
    {
        WindowTest::TearDown();
        // The default locale is process-wide as well, so it is put back before the extra window
        // opens and applies English.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The direction is process-wide: apply English again for the next test.
        openWindow();
        engine.reset();
    }
};

TEST_P(DeviceLanguage, SetsTheDirectionOfTheWholeWindowAndRecordsTheCode)
{
    QQuickItem* files = item("addFilesButton");
    QQuickItem* folder = item("addFolderButton");
    ASSERT_TRUE(files && folder);
    // The direction is read from the layout itself: right to left puts the files button to the
    // right of the folder button. Mirroring may come after the first layout, hence the wait.
    ASSERT_TRUE(waitUntil([&] {
        const qreal filesX = files->mapToScene({0, 0}).x();
        const qreal folderX = folder->mapToScene({0, 0}).x();
        return GetParam().rightToLeft ? filesX > folderX : filesX < folderX;
    }));
    EXPECT_EQ(SettingsStore().readText("lang_code"), GetParam().storedCode);
}

// The recorded code is the language in use, not the device's: Japanese is stored as "en" because
// the window falls back to English. Script and region are dropped, so Chinese for Taiwan is stored
// as "zh".
INSTANTIATE_TEST_SUITE_P(
    Locales, DeviceLanguage,
    ::testing::Values(
        LanguageCase{"Arabic", QLocale(QLocale::Arabic, QLocale::Egypt), true, "ar"},
        LanguageCase{"French", QLocale(QLocale::French, QLocale::France), false, "fr"},
        LanguageCase{"JapaneseFallsBackToEnglish", QLocale(QLocale::Japanese, QLocale::Japan), false, "en"},
        LanguageCase{"ChineseWithScriptAndRegion",
                     QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan), false, "zh"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tessaport::test
