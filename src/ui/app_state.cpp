/*
 * Gives QML the current theme, fonts and text direction, looked up on each call instead of being
 * cached here. The theme restore is queued by the constructor and ends in notify(), which makes
 * bindings read again. Locale changes arrive through an event filter on the application.
 */
#include "ui/app_state.hpp"

#include "ui/localisation.hpp"
#include "ui/settings_store.hpp"
#include "ui/text_direction.hpp"
#include "ui/theme.hpp"
#include "ui/typography.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <QTimer>

namespace tessaport {

namespace {

constexpr const char* darkThemeMode = "dark";

} // namespace

AppState::AppState()
{
    // The first frame does not wait for the stored theme.
    QTimer::singleShot(0, this, &AppState::restoreTheme);
}

AppState* AppState::create(QQmlEngine*, QJSEngine*)
{
    auto state = new AppState;
    // Runs before the queued theme restore, which has to wait for the event loop.
    state->followDeviceLanguage();
    return state;
}

void AppState::restoreTheme()
{
    const auto mode = SettingsStore().readText(SettingsStore::themeModeKey);
    // A missing or unrecognised stored mode falls back to light.
    applyThemeType(mode && *mode == darkThemeMode ? ThemeType::dark : ThemeType::light);
    notify();
}

void AppState::followDeviceLanguage()
{
    applyDeviceLanguage();
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

void AppState::applyDeviceLanguage()
{
    applyLanguage(*this, resolveLanguage(QLocale().uiLanguages()));
}

bool AppState::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application also sees events for other objects, so the check on watched
    // keeps one locale change from being handled repeatedly.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange) {
        applyDeviceLanguage();
    }
    return QObject::eventFilter(watched, event);
}

bool AppState::dark() const
{
    return currentTheme().dark;
}

QColor AppState::seedColor() const
{
    // fromRgba keeps the alpha channel, which the QColor constructor taking a QRgb ignores.
    return QColor::fromRgba(currentTheme().seedColor);
}

QColor AppState::backgroundColor() const
{
    return QColor::fromRgba(currentTheme().backgroundColor);
}

QString AppState::titleFontFamily() const
{
    return QString::fromStdString(currentTheme().largeTitleFamily);
}

QString AppState::bodyFontFamily() const
{
    return QString::fromStdString(currentTheme().largeBodyFamily);
}

bool AppState::rightToLeft() const
{
    return currentTextDirection() == TextDirection::rightToLeft;
}

int AppState::fontWeight(int requested) const
{
    return renderedWeight(requested);
}

} // namespace tessaport
