#include "ui/transfer_list_view_model.hpp"

#include "platform/open_item.hpp"
#include "ui/extension_text.hpp"
#include "ui/format_size.hpp"
#include "ui/thumbnail.hpp"
#include "ui/transfer_controller.hpp"
#include "ui/transfer_text.hpp"

#include <QFuture>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tessaport {

namespace {

constexpr const char* openFailurePrefix = "Open Fail: ";

// What an item not yet complete reads: nothing while the transfer runs, then
// the transfer's ending.
QString endingText(KavrelTaskStatus status)
{
    switch (status) {
    case KavrelTaskStatus::doneOnSuccess:
        return "success";
    case KavrelTaskStatus::doneOnFailed:
        return "failed";
    case KavrelTaskStatus::doneOnCancelled:
        return "cancelled";
    case KavrelTaskStatus::doneOnCancelledByPeer:
        return "cancelled by peer";
    default:
        return "";
    }
}

bool isComplete(const TransferListEntry& entry)
{
    return entry.progressSize == entry.effectiveSize();
}

// Tells the views about each run of neighbouring rows that changed the same roles.
class ChangeBatch {
public:
    explicit ChangeBatch(TransferListViewModel& model) : model_(model) {}
    ~ChangeBatch() { flush(); }

    void add(int row, const QList<int>& roles)
    {
        if (!roles.isEmpty() && first_ >= 0 && row == last_ + 1 && roles == roles_) {
            last_ = row;
            return;
        }
        flush();
        if (!roles.isEmpty()) {
            first_ = last_ = row;
            roles_ = roles;
        }
    }

private:
    void flush()
    {
        if (first_ >= 0) {
            emit model_.dataChanged(model_.index(first_), model_.index(last_), roles_);
        }
        first_ = -1;
    }

    TransferListViewModel& model_;
    int first_ = -1;
    int last_ = -1;
    QList<int> roles_;
};

} // namespace

TransferListViewModel::TransferListViewModel(QObject* parent) : QAbstractListModel(parent)
{
    takeItemList();
    TransferController::instance().addListener(this);
}

TransferListViewModel::~TransferListViewModel()
{
    TransferController::instance().removeListener(this);
}

int TransferListViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const TransferListEntry* TransferListViewModel::entryOf(int row) const
{
    return TransferController::instance().progress().entries.find(rows_[static_cast<std::size_t>(row)].id);
}

int TransferListViewModel::rowOf(const std::string& id) const
{
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.id == id; });
    return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

QVariant TransferListViewModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    // Between the record's change and the views' being told, a row may have no item.
    const TransferListEntry* entry = entryOf(index.row());
    if (!entry) {
        return {};
    }
    const std::int64_t size = entry->effectiveSize();
    switch (role) {
    case nameRole:
        return QString::fromStdString(entry->item.name);
    case isTextRole:
        return entry->type == KavrelFileType::text;
    case extTextRole:
        return extensionText(entry->item.name);
    case fractionRole:
        return entry->progressSize == 0 || size == 0 ? 0.0 : static_cast<double>(entry->progressSize) / size;
    case sizeTextRole:
        return QString::fromStdString(formatSize(entry->progressSize) + " / " + formatSize(size));
    case statusTextRole:
        return isComplete(*entry) ? endingText(KavrelTaskStatus::doneOnSuccess)
                                  : endingText(TransferController::instance().status());
    case textContentRole:
        return row.textContent;
    case thumbnailRole:
        return row.thumbnail;
    default:
        return {};
    }
}

QHash<int, QByteArray> TransferListViewModel::roleNames() const
{
    return {{nameRole, "name"},
            {isTextRole, "isText"},
            {extTextRole, "extText"},
            {fractionRole, "fraction"},
            {sizeTextRole, "sizeText"},
            {statusTextRole, "statusText"},
            {textContentRole, "textContent"},
            {thumbnailRole, "thumbnail"}};
}

void TransferListViewModel::open(int row)
{
    if (row < 0 || row >= rowCount()) {
        return;
    }
    const TransferListEntry* entry = entryOf(row);
    if (!entry || entry->type == KavrelFileType::text || entry->fullPath.empty()) {
        return;
    }
    QPointer<TransferListViewModel> self(this);
    openItem(entry->fullPath, [self](const std::string& message) {
        if (self) emit self->noticeRequested(openFailurePrefix + QString::fromStdString(message));
    });
}

void TransferListViewModel::onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>& itemId)
{
    // Progress reports change byte counts only; any other status may come
    // with a new item list.
    if (status != KavrelTaskStatus::runOnProgress) {
        takeItemList();
    }
    showChanges();
    if (status == KavrelTaskStatus::runOnProgress) {
        follow(itemId);
    } else if (status == KavrelTaskStatus::doneOnSuccess && !rows_.empty()) {
        follow(rows_.back().id);
    }
}

void TransferListViewModel::takeItemList()
{
    const auto& entries = TransferController::instance().progress().entries;
    const bool same =
        std::equal(rows_.begin(), rows_.end(), entries.begin(), entries.end(), [](const Row& row, const auto& entry) {
            return row.id == entry.first && row.size == entry.second.effectiveSize();
        });
    if (same) {
        return;
    }
    std::vector<Row> rows;
    rows.reserve(entries.size());
    for (const auto& [id, entry] : entries) {
        rows.push_back(Row{.id = std::string(id), .size = entry.effectiveSize(), .shownProgress = entry.progressSize});
    }
    if (rows.empty()) {
        beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
        rows_.clear();
        endRemoveRows();
        return;
    }
    if (rows_.empty()) {
        beginInsertRows(QModelIndex(), 0, static_cast<int>(rows.size()) - 1);
        rows_ = std::move(rows);
        endInsertRows();
    } else {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    shownEnding_ = endingText(TransferController::instance().status());
    for (int row = 0; row < rowCount(); ++row) {
        readText(row);
        requestThumbnail(row);
    }
}

void TransferListViewModel::showChanges()
{
    // Progress reaches the window for the latest item only: any row may have moved.
    const QString ending = endingText(TransferController::instance().status());
    ChangeBatch changes(*this);
    for (int row = 0; row < rowCount(); ++row) {
        const TransferListEntry* entry = entryOf(row);
        if (!entry) {
            continue;
        }
        Row& shown = rows_[static_cast<std::size_t>(row)];
        const bool moved = entry->progressSize != shown.shownProgress;
        const bool wasComplete = shown.shownProgress == shown.size;
        shown.shownProgress = entry->progressSize;
        QList<int> roles;
        if (moved) {
            roles = {fractionRole, sizeTextRole};
        }
        if (wasComplete != isComplete(*entry) || (!isComplete(*entry) && ending != shownEnding_)) {
            roles.append(statusTextRole);
        }
        changes.add(row, roles);
        if (moved) {
            readText(row);
            requestThumbnail(row);
        }
    }
    shownEnding_ = ending;
}

void TransferListViewModel::readText(int row)
{
    TransferController& controller = TransferController::instance();
    const KavrelTaskMode mode = controller.mode();
    const TransferListEntry* entry = entryOf(row);
    if (!isTextMode(mode) || !entry) {
        return;
    }
    Row& target = rows_[static_cast<std::size_t>(row)];
    const int read = ++target.textReads;
    QtConcurrent::run(readTransferText, mode, controller.sentText(), *entry)
        .then(this, [this, id = target.id, read](std::optional<std::string> text) {
            const int row = rowOf(id);
            if (row < 0 || rows_[static_cast<std::size_t>(row)].textReads != read) return;
            QString content = QString::fromStdString(text.value_or(""));
            if (std::exchange(rows_[static_cast<std::size_t>(row)].textContent, content) != content) {
                emit dataChanged(index(row), index(row), {textContentRole});
            }
        });
}

void TransferListViewModel::requestThumbnail(int row)
{
    const TransferListEntry* entry = entryOf(row);
    Row& target = rows_[static_cast<std::size_t>(row)];
    // A picture that cannot be had stays a badge; asking at every report would
    // decode the same video frame again and again.
    if (!entry || target.thumbnailAsked || entry->type == KavrelFileType::text || !isComplete(*entry) ||
        entry->fullPath.empty()) {
        return;
    }
    target.thumbnailAsked = true;
    QtConcurrent::run(makeThumbnail, entry->fullPath)
        .then(this, [this, id = target.id](std::optional<std::string> picture) {
            const int row = rowOf(id);
            if (!picture || row < 0) return;
            rows_[static_cast<std::size_t>(row)].thumbnail =
                QUrl::fromLocalFile(QString::fromStdString(*picture)).toString();
            emit dataChanged(index(row), index(row), {thumbnailRole});
        });
}

void TransferListViewModel::follow(const std::optional<std::string>& itemId)
{
    if (!itemId || itemId == currentItemId_) {
        return;
    }
    currentItemId_ = itemId;
    emit followRequested(rowOf(*itemId));
}

} // namespace tessaport
