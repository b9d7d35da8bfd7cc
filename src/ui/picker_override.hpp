#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace tessaport {

// Stands in for the native file and folder pickers when active: the panels
// then take these answers instead of opening a dialog. Tests set it; the
// application leaves it inactive.
class PickerOverride : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QStringList files READ files NOTIFY changed)
    Q_PROPERTY(QString folder READ folder NOTIFY changed)

public:
    static PickerOverride& instance();
    // QML gets the shared instance; C++ keeps it.
    static PickerOverride* create(QQmlEngine*, QJSEngine*);

    bool active() const { return active_; }
    QStringList files() const { return files_; }
    QString folder() const { return folder_; }

    // The next pick answers these (an empty list or path: the user cancelled).
    void answerFiles(const QStringList& files);
    void answerFolder(const QString& folder);
    void deactivate();

    // How often a picker was asked for while active.
    int filePicks() const { return filePicks_; }
    int folderPicks() const { return folderPicks_; }
    Q_INVOKABLE void countFilePick() { ++filePicks_; }
    Q_INVOKABLE void countFolderPick() { ++folderPicks_; }

signals:
    void changed();

private:
    // Private, as QML takes a default constructor over the factory.
    PickerOverride() = default;

    bool active_ = false;
    QStringList files_;
    QString folder_;
    int filePicks_ = 0;
    int folderPicks_ = 0;
};

} // namespace tessaport
