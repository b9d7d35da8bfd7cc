/*
 * Holds prepared picker answers and pick counts in one object that C++ and QML share. Setting or
 * dropping the answers emits changed(), so QML bindings read them again.
 */
#include "ui/picker_override.hpp"

#include <QJSEngine>

namespace tessaport {

PickerOverride& PickerOverride::instance()
{
    static PickerOverride override;
    return override;
}

PickerOverride* PickerOverride::create(QQmlEngine*, QJSEngine*)
{
    PickerOverride* shared = &instance();
    // Without this the QML engine would take ownership and could delete a static object.
    QJSEngine::setObjectOwnership(shared, QJSEngine::CppOwnership);
    return shared;
}

void PickerOverride::answerFiles(const QStringList& files)
{
    active_ = true;
    files_ = files;
    emit changed();
}

void PickerOverride::answerFolder(const QString& folder)
{
    active_ = true;
    folder_ = folder;
    emit changed();
}

void PickerOverride::deactivate()
{
    active_ = false;
    files_.clear();
    folder_.clear();
    filePicks_ = 0;
    folderPicks_ = 0;
    emit changed();
}

} // namespace tessaport
