#pragma once

#include "transfer/task_model.hpp"
#include "ui/status_listener.hpp"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaport {

// The transfer screen's item list, one row per item of the controller's
// progress record: the item's name, bar and sizes and its outcome, or the
// text of a text item. Follows the item in transfer.
class TransferListViewModel : public QAbstractListModel, public StatusListener {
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
    ~TransferListViewModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString currentItemId() const { return QString::fromStdString(currentItemId_.value_or("")); }

    // The row was tapped: opens its item; a failure becomes a notice.
    Q_INVOKABLE void open(int row);

    void onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>& itemId) override;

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
        QString thumbnail;
        bool thumbnailAsked = false;
    };

    const TransferListEntry* entryOf(int row) const;
    int rowOf(const std::string& id) const;
    void takeItemList();
    void showChanges();
    void readText(int row);
    void requestThumbnail(int row);
    void follow(const std::optional<std::string>& itemId);

    std::vector<Row> rows_;
    // The ending the incomplete rows were last shown with.
    QString shownEnding_;
    std::optional<std::string> currentItemId_;
};

} // namespace tessaport
