/*
 * Presents the controller's send list as rows of a Qt list model without keeping a copy of the
 * entries. The list's signals before and after a change are passed on as the begin and end calls
 * the model needs, and the finished change then triggers thumbnail requests and the check for an
 * empty list. The transfer's mode is cached so that a status change refreshes the rows only when
 * the mode differs.
 */
#include "ui/send_list_view_model.hpp"

#include "ui/extension_text.hpp"
#include "ui/format_size.hpp"
#include "ui/transfer_controller.hpp"

#include <utility>

namespace tessaport {

namespace {

constexpr const char* folderBadge = "D";

SendList& sendList()
{
    return TransferController::instance().sendList();
}

const TransferListEntry& entryAt(int row)
{
    return sendList().entries()[static_cast<std::size_t>(row)];
}

} // namespace

// The list may already hold entries when the model is made, so the starting mode and emptiness are
// taken from the current state.
SendListViewModel::SendListViewModel(QObject* parent)
    : QAbstractListModel(parent), mode_(TransferController::instance().mode()), hadEntries_(sendList().count() > 0)
{
    SendList& list = sendList();
    connect(&list, &SendList::aboutToInsert, this,
            [this](int first, int last) { beginInsertRows(QModelIndex(), first, last); });
    connect(&list, &SendList::inserted, this, [this] { endInsertRows(); });
    connect(&list, &SendList::aboutToRemove, this,
            [this](int first, int last) { beginRemoveRows(QModelIndex(), first, last); });
    connect(&list, &SendList::removed, this, [this] { endRemoveRows(); });
    // Listens to the model's own signal, which endInsertRows emits once the new entries can be
    // read by row number.
    connect(this, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        requestThumbnails(first, last);
        showWhetherEmpty();
    });
    connect(this, &QAbstractItemModel::rowsRemoved, this, &SendListViewModel::showWhetherEmpty);
    connect(&thumbnails_, &ThumbnailCache::answered, this, &SendListViewModel::showThumbnail);
    // Covers entries that were there before the connections. An empty list gives the range 0 to
    // -1, for which the loop does not run.
    requestThumbnails(0, rowCount() - 1);
    // Only the mode is read from the transfer; the entries announce themselves.
    connect(&TransferController::instance(), &TransferController::statusChanged, this,
            [this] { showMode(TransferController::instance().mode()); });
}

int SendListViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(sendList().count());
}

QVariant SendListViewModel::data(const QModelIndex& index, int role) const
{
    // Rejects rows outside the list, because entryAt indexes the vector without a bounds check.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const TransferListEntry& entry = entryAt(index.row());
    switch (role) {
    case nameRole:
        return QString::fromStdString(entry.item.name);
    case sizeTextRole:
        return QString::fromStdString(formatSize(entry.effectiveSize()));
    case extTextRole:
        return entry.type == KavrelFileType::directory ? QString(folderBadge) : extensionText(entry.item.name);
    case textRole:
        return QString::fromStdString(entry.text);
    case thumbnailRole:
        return thumbnails_.picture(entry.item.path);
    case isSendFileRole:
        return mode_ == KavrelTaskMode::sendFile;
    default:
        return {};
    }
}

QHash<int, QByteArray> SendListViewModel::roleNames() const
{
    return {{nameRole, "name"}, {sizeTextRole, "sizeText"},   {extTextRole, "extText"},
            {textRole, "text"}, {thumbnailRole, "thumbnail"}, {isSendFileRole, "isSendFile"}};
}

void SendListViewModel::remove(int row)
{
    TransferController& controller = TransferController::instance();
    if (row < 0 || row >= rowCount()) {
        return;
    }
    // The model's rows are updated through the list's signals during this call, so the count below
    // is already the new one. What remains is sent again as a whole, and an empty list starts
    // over.
    controller.sendList().removeAt(static_cast<std::size_t>(row));
    if (controller.sendList().count() > 0) {
        controller.sendItems(controller.sendList().transferItems());
    } else {
        controller.startOver();
    }
}

void SendListViewModel::showMode(KavrelTaskMode mode)
{
    // The exchange stores the new mode and yields the old one, so a repeated status with the same
    // mode refreshes nothing.
    if (std::exchange(mode_, mode) != mode && rowCount() > 0) {
        emit dataChanged(index(0), index(rowCount() - 1), {isSendFileRole});
    }
}

void SendListViewModel::showWhetherEmpty()
{
    // Compares emptiness before and after: going from three rows to two is silent, going from one
    // to none emits the signal.
    if (std::exchange(hadEntries_, hasEntries()) != hasEntries()) {
        emit hasEntriesChanged();
    }
}

void SendListViewModel::requestThumbnails(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const TransferListEntry& entry = entryAt(row);
        if (entry.type != KavrelFileType::text) {
            thumbnails_.request(entry.item.path);
        }
    }
}

void SendListViewModel::showThumbnail(const std::string& path)
{
    if (thumbnails_.picture(path).isEmpty()) {
        return;
    }
    // Runs through all rows without stopping at a match, since the same path may be listed more
    // than once.
    for (int row = 0; row < rowCount(); ++row) {
        if (entryAt(row).item.path == path) {
            emit dataChanged(index(row), index(row), {thumbnailRole});
        }
    }
}

} // namespace tessaport
