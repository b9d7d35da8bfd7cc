#pragma once

#include "transfer/task_model.hpp"
#include "ui/thumbnail_cache.hpp"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessaport {

// The send list under the home screen's panels, one row per entry of the
// controller's SendList: a text, or a file or folder with its picture.
class SendListViewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasEntries READ hasEntries NOTIFY hasEntriesChanged)

public:
    enum Role {
        nameRole = Qt::UserRole + 1,
        sizeTextRole,
        extTextRole,
        textRole,
        // A file URL of the picture, empty while there is none.
        thumbnailRole,
        // Files are being sent: the row shows the file, else the text.
        isSendFileRole,
    };

    explicit SendListViewModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool hasEntries() const { return rowCount() > 0; }

    // The row's remove button.
    Q_INVOKABLE void remove(int row);

signals:
    void hasEntriesChanged();

private:
    void showMode(KavrelTaskMode mode);
    void showWhetherEmpty();
    void requestThumbnails(int first, int last);
    void showThumbnail(const std::string& path);

    KavrelTaskMode mode_;
    bool hadEntries_ = false;
    // A picture is made once, however often the file is listed.
    ThumbnailCache thumbnails_;
};

} // namespace tessaport
