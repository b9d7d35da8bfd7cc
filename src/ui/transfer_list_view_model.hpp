#pragma once

#include "transfer/task_model.hpp"
#include "ui/thumbnail_cache.hpp"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaport {

// The transfer screen's item list, one row per item of the controller's
// progress record: the item's name, bar and sizes and its outcome, or the
// text of a text item. Follows the item in transfer. Views are told by rows:
// a list that grows inserts rows, progress changes the rows that moved.
class TransferListViewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString currentItemId READ currentItemId NOTIFY followRequested)

public:
    enum Role {
        nameRole = Qt::UserRole + 1,
        isTextRole,
        extTextRole,
        // The bar, between 0 and 1.
        fractionRole,
        // Bytes moved and the item's size.
        sizeTextRole,
        // "success" once the item is complete, else the transfer's ending.
        statusTextRole,
        // The text of a text item, once it can be read.
        textContentRole,
        // A file URL of the picture, empty while there is none.
        thumbnailRole,
    };

    explicit TransferListViewModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString currentItemId() const { return QString::fromStdString(currentItemId_.value_or("")); }

    // The row was tapped: opens its item; a failure becomes a notice.
    Q_INVOKABLE void open(int row);

signals:
    // Bring the row at `index` into view.
    void followRequested(int index);
    void noticeRequested(const QString& message);

private:
    // What the model knows of an item beyond the progress record: what its
    // views were last told, and what was read or made for it on the side.
    struct Row {
        std::string id;
        std::int64_t size = 0;
        std::int64_t shownProgress = 0;
        QString textContent;
        // Only the newest of overlapping text reads is shown.
        int textReads = 0;
    };

    void onStatus(KavrelTaskStatus status);
    void onProgress(const std::vector<std::string>& itemIds);
    const TransferListEntry* entryOf(int row) const;
    int rowOf(const std::string& id) const;
    void takeItemList();
    void appendRows(std::size_t first);
    // The roles of `row` that changed since its views were last told.
    QList<int> catchUp(int row, const QString& ending);
    void showChanges();
    void readText(int row);
    void requestThumbnail(int row);
    void showThumbnail(const std::string& path);
    void follow(const std::optional<std::string>& itemId);

    std::vector<Row> rows_;
    std::unordered_map<std::string, int> rowIndex_;
    ThumbnailCache thumbnails_;
    // The items whose picture is being made, by the path it is made of.
    std::unordered_map<std::string, std::vector<std::string>> awaitingPicture_;
    // The ending the incomplete rows were last shown with.
    QString shownEnding_;
    std::optional<std::string> currentItemId_;
};

} // namespace tessaport
