#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace tessaport {

// What the root of the window draws from: the theme in force and the text
// direction. Creating it starts the theme restore; its change signal makes the
// root redraw after the theme or the language has changed.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor seedColor READ seedColor NOTIFY changed)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY changed)
    Q_PROPERTY(QString titleFontFamily READ titleFontFamily NOTIFY changed)
    Q_PROPERTY(QString bodyFontFamily READ bodyFontFamily NOTIFY changed)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

public:
    // One per engine: creating it restores the theme and applies the device's language.
    static AppState* create(QQmlEngine*, QJSEngine*);

    bool dark() const;
    QColor seedColor() const;
    QColor backgroundColor() const;
    QString titleFontFamily() const;
    QString bodyFontFamily() const;
    bool rightToLeft() const;

    // The weight to draw for a requested weight.
    Q_INVOKABLE int fontWeight(int requested) const;

    // Applies the device's language now and whenever the system locale changes.
    void followDeviceLanguage();
    void notify() { emit changed(); }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Private, as QML takes a default constructor over the factory.
    AppState();

    void restoreTheme();
    void applyDeviceLanguage();
};

} // namespace tessaport
