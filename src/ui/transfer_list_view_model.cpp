/*
 * Presents the controller's progress record as list rows and tells the views only what changed.
 * Sizes and outcomes are read live from the record in data(), while rows_ remembers what the views
 * were last told, so that each signal can be answered by comparing the two. A status first
 * reconciles the row list and then compares every row; a progress report compares only the rows it
 * names. Texts are read on worker threads and pictures come through the thumbnail cache; both
 * announce their own role when they arrive.
 */
#include "ui/transfer_list_view_model.hpp"

#include "platform/open_item.hpp"
#include "ui/extension_text.hpp"
#include "ui/format_size.hpp"
#include "ui/transfer_controller.hpp"
#include "ui/transfer_text.hpp"

#include <QFuture>
#include <QPointer>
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
    // An item of size 0 counts as complete from the start, as 0 equals 0.
    return entry.progressSize == entry.effectiveSize();
}

// Tells the views about each run of neighbouring rows that changed the same roles.
class ChangeBatch {
public:
    explicit ChangeBatch(TransferListViewModel& model) : model_(model) {}
    // The last run is still pending when the caller's loop ends and goes out here. That is why
    // callers put the batch in a block of its own.
    ~ChangeBatch() { flush(); }

    void add(int row, const QList<int>& roles)
    {
        // Rows must come in ascending order to be joined. Rows 3, 4 and 5 with equal roles become
        // one dataChanged(3, 5); a gap, other roles or an empty list ends the run.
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
    // Takes over a list that exists already, since the signals connected below tell only of later
    // changes.
    takeItemList();
    TransferController& controller = TransferController::instance();
    connect(&controller, &TransferController::statusChanged, this, &TransferListViewModel::onStatus);
    connect(&controller, &TransferController::progressed, this, &TransferListViewModel::onProgress);
    connect(&thumbnails_, &ThumbnailCache::answered, this, &TransferListViewModel::showThumbnail);
}

int TransferListViewModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const TransferListEntry* TransferListViewModel::entryOf(int row) const
{
    // Looks up by id, not by position, so the answer is null once the record no longer holds the
    // item. The row itself must be in range.
    return TransferController::instance().progress().entries.find(rows_[static_cast<std::size_t>(row)].id);
}

int TransferListViewModel::rowOf(const std::string& id) const
{
    const auto found = rowIndex_.find(id);
    return found == rowIndex_.end() ? -1 : found->second;
}

QVariant TransferListViewModel::data(const QModelIndex& index, int role) const
{
    // Rejects rows out of range too, which entryOf() and the access to rows_ rely on.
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
        // Guards the division against a size of 0. 512 bytes of 2048 give 0.25.
        return entry->progressSize == 0 || size == 0 ? 0.0 : static_cast<double>(entry->progressSize) / size;
    case sizeTextRole:
        return QString::fromStdString(formatSize(entry->progressSize) + " / " + formatSize(size));
    case statusTextRole:
        // A complete item keeps "success" even when the transfer as a whole fails or is cancelled.
        return isComplete(*entry) ? endingText(KavrelTaskStatus::doneOnSuccess)
                                  : endingText(TransferController::instance().status());
    case textContentRole:
        return row.textContent;
    case thumbnailRole:
        return isComplete(*entry) ? thumbnails_.picture(entry->fullPath) : QString();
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
    // The callback may come after the model is destroyed; the QPointer is null by then and the
    // notice is dropped.
    QPointer<TransferListViewModel> self(this);
    openItem(entry->fullPath, [self](const std::string& message) {
        if (self) emit self->noticeRequested(openFailurePrefix + QString::fromStdString(message));
    });
}

void TransferListViewModel::onStatus(KavrelTaskStatus status)
{
    // Any status may come with a new item list, or end the transfer.
    takeItemList();
    showChanges();
    // Brings the last row into view at the end, whichever item was followed before.
    if (status == KavrelTaskStatus::doneOnSuccess && !rows_.empty()) {
        follow(rows_.back().id);
    }
}

void TransferListViewModel::onProgress(const std::vector<std::string>& itemIds)
{
    const QString ending = endingText(TransferController::instance().status());
    std::vector<std::pair<int, QList<int>>> changed;
    for (const std::string& id : itemIds) {
        // Ids without a row are skipped.
        if (const int row = rowOf(id); row >= 0) {
            changed.emplace_back(row, catchUp(row, ending));
        }
    }
    // The ids come in the order of the report; ChangeBatch can join neighbours only when rows
    // ascend.
    std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    {
        // The block ends the batch, and so sends its last run, before the view is asked to scroll.
        ChangeBatch changes(*this);
        for (const auto& [row, roles] : changed) {
            changes.add(row, roles);
        }
    }
    if (!itemIds.empty()) {
        follow(itemIds.back());
    }
}

void TransferListViewModel::takeItemList()
{
    const auto& entries = TransferController::instance().progress().entries;
    // Counts the leading rows that match the record in id and size. Rows A, B, C against a record
    // A, B, C, D give 3, so only D is added; against A, X they give 1, and the list is rebuilt.
    std::size_t same = 0;
    while (same < rows_.size() && same < entries.size() && rows_[same].id == entries[same].first &&
           rows_[same].size == entries[same].second.effectiveSize()) {
        ++same;
    }
    if (same == rows_.size() && same == entries.size()) {
        return;
    }
    shownEnding_ = endingText(TransferController::instance().status());
    // The rows cannot be empty as well, since that case returned above, so the range to remove is
    // valid.
    if (entries.empty()) {
        beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
        rows_.clear();
        rowIndex_.clear();
        endRemoveRows();
        return;
    }
    // A sender that adds items hands over its list again with them at the end.
    if (same == rows_.size()) {
        appendRows(same);
        return;
    }
    // A row within the known part differs, so all are dropped. The reset leaves an empty model,
    // and the new rows then arrive as an ordinary insertion.
    beginResetModel();
    rows_.clear();
    rowIndex_.clear();
    endResetModel();
    appendRows(0);
}

void TransferListViewModel::appendRows(std::size_t first)
{
    const auto& entries = TransferController::instance().progress().entries;
    // `first` must be below the number of entries, otherwise the inserted range would be empty,
    // which Qt does not allow. Both callers have ruled that out.
    beginInsertRows(QModelIndex(), static_cast<int>(first), static_cast<int>(entries.size()) - 1);
    for (std::size_t position = first; position < entries.size(); ++position) {
        const auto [key, entry] = entries[position];
        const std::string id(key);
        rowIndex_[id] = static_cast<int>(rows_.size());
        // The views read a new row when it is inserted, so its present progress counts as already
        // shown.
        rows_.push_back(Row{.id = id, .size = entry.effectiveSize(), .shownProgress = entry.progressSize});
    }
    endInsertRows();
    // Runs only after endInsertRows(), so that a change announced for a row names one the views
    // know.
    for (int row = static_cast<int>(first); row < rowCount(); ++row) {
        readText(row);
        requestThumbnail(row);
    }
}

QList<int> TransferListViewModel::catchUp(int row, const QString& ending)
{
    const TransferListEntry* entry = entryOf(row);
    if (!entry) {
        return {};
    }
    Row& shown = rows_[static_cast<std::size_t>(row)];
    const bool moved = entry->progressSize != shown.shownProgress;
    // Must be worked out before shownProgress is overwritten, as it describes what the views still
    // show.
    const bool wasComplete = shown.shownProgress == shown.size;
    shown.shownProgress = entry->progressSize;
    QList<int> roles;
    if (moved) {
        roles = {fractionRole, sizeTextRole};
    }
    // The status text changes when the item crosses into or out of completion, or when an
    // incomplete one gets a new ending. At size 1000, going from 900 to 1000 changes bar, sizes
    // and status; going from 800 to 900 changes only the first two.
    if (wasComplete != isComplete(*entry) || (!isComplete(*entry) && ending != shownEnding_)) {
        roles.append(statusTextRole);
    }
    // Text and picture are not among the returned roles, because they arrive later and are
    // announced then.
    if (moved) {
        readText(row);
        requestThumbnail(row);
    }
    return roles;
}

void TransferListViewModel::showChanges()
{
    // A status comes seldom: every row is looked at, and the ending reaches all incomplete ones.
    const QString ending = endingText(TransferController::instance().status());
    {
        ChangeBatch changes(*this);
        for (int row = 0; row < rowCount(); ++row) {
            changes.add(row, catchUp(row, ending));
        }
    }
    // Stored only after the loop, or the remaining rows would see no change of ending.
    // onProgress() does not store it, since it looks at some rows only and the others must still
    // be told.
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
    // Numbers this read; a later read of the same row raises the count and so outdates it.
    const int read = ++target.textReads;
    // The worker gets copies of the text and the entry, so the record may change meanwhile. The
    // continuation runs on the model's thread, where rows_ may be touched.
    QtConcurrent::run(readTransferText, mode, controller.sentText(), *entry)
        .then(this, [this, id = target.id, read](std::optional<std::string> text) {
            // The row is looked up again by id, as the list may have changed during the read.
            const int row = rowOf(id);
            if (row < 0 || rows_[static_cast<std::size_t>(row)].textReads != read) return;
            QString content = QString::fromStdString(text.value_or(""));
            // Stores the new text and compares it with the old one, so an unchanged text causes no
            // signal.
            if (std::exchange(rows_[static_cast<std::size_t>(row)].textContent, content) != content) {
                emit dataChanged(index(row), index(row), {textContentRole});
            }
        });
}

void TransferListViewModel::requestThumbnail(int row)
{
    const TransferListEntry* entry = entryOf(row);
    if (!entry || entry->type == KavrelFileType::text || !isComplete(*entry) || entry->fullPath.empty()) {
        return;
    }
    // Items are noted as waiting only when the cache answers true. Several may share one path,
    // hence a list of ids for each.
    if (thumbnails_.request(entry->fullPath)) {
        awaitingPicture_[entry->fullPath].push_back(rows_[static_cast<std::size_t>(row)].id);
    }
}

void TransferListViewModel::showThumbnail(const std::string& path)
{
    const auto waiting = awaitingPicture_.find(path);
    if (waiting == awaitingPicture_.end()) {
        return;
    }
    // Without a picture the rows have nothing new to show, but the waiting ids are dropped all the
    // same.
    const bool found = !thumbnails_.picture(path).isEmpty();
    for (const std::string& id : waiting->second) {
        if (const int row = rowOf(id); found && row >= 0) {
            emit dataChanged(index(row), index(row), {thumbnailRole});
        }
    }
    awaitingPicture_.erase(waiting);
}

void TransferListViewModel::follow(const std::optional<std::string>& itemId)
{
    if (!itemId || itemId == currentItemId_) {
        return;
    }
    // Set before the signal, which is also the notification for currentItemId, so that listeners
    // read the new id.
    currentItemId_ = itemId;
    emit followRequested(rowOf(*itemId));
}

} // namespace tessaport
