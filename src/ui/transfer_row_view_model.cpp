/*
 * Feeds a single row from the progress record, found by position. Nothing is computed until
 * setIndex() gives it that position; from then on each status report makes it read its entry anew
 * and emit changed(). Texts and the thumbnail are fetched on worker threads and trigger a further
 * changed() when they arrive.
 */
#include "ui/transfer_row_view_model.hpp"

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

namespace tessaport {

namespace {

constexpr const char* openFailurePrefix = "Open Fail: ";

// An item is done once all its bytes have moved; until then it shares the
// transfer's ending, or is still under way.
KavrelTaskStatus itemOutcome(const TransferListEntry& entry, KavrelTaskStatus status)
{
    // Tested first, so a finished item stays a success whatever becomes of the transfer. An empty
    // item passes at once, as 0 equals 0.
    if (entry.progressSize == entry.effectiveSize()) {
        return KavrelTaskStatus::doneOnSuccess;
    }
    return isDone(status) ? status : KavrelTaskStatus::runOnProgress;
}

QString outcomeText(KavrelTaskStatus outcome)
{
    switch (outcome) {
    case KavrelTaskStatus::doneOnSuccess:
        return "success";
    case KavrelTaskStatus::doneOnFailed:
        return "failed";
    case KavrelTaskStatus::doneOnCancelled:
        return "cancelled";
    case KavrelTaskStatus::doneOnCancelledByPeer:
        return "cancelled by peer";
    // An item still under way has no outcome to show.
    default:
        return "";
    }
}

QString sizeTextOf(const TransferListEntry& entry)
{
    return QString::fromStdString(formatSize(entry.progressSize) + " / " + formatSize(entry.effectiveSize()));
}

} // namespace

TransferRowViewModel::TransferRowViewModel(QObject* parent) : QObject(parent)
{
    TransferController::instance().addListener(this);
}

TransferRowViewModel::~TransferRowViewModel()
{
    // Pairs with the constructor, so that the controller does not go on reporting to a destroyed
    // row.
    TransferController::instance().removeListener(this);
}

void TransferRowViewModel::setIndex(int index)
{
    // Takes only the first valid position; negative values and later calls are ignored.
    if (index_ >= 0 || index < 0) {
        return;
    }
    index_ = index;
    compute();
    emit changed();
}

void TransferRowViewModel::compute()
{
    if (index_ < 0) {
        return;
    }
    TransferController& controller = TransferController::instance();
    const auto& entries = controller.progress().entries;
    const auto position = static_cast<std::size_t>(index_);
    // The record may be shorter than this position, for example once it is emptied; the row then
    // goes blank instead of reading past the end.
    if (position >= entries.size()) {
        path_.clear();
        isText_ = false;
        name_.clear();
        fraction_ = 0;
        statusText_.clear();
        extText_.clear();
        textContent_.clear();
        return;
    }
    const TransferListEntry& entry = entries[position].second;
    const std::int64_t size = entry.effectiveSize();
    path_ = QString::fromStdString(entry.fullPath);
    isText_ = entry.type == KavrelFileType::text;
    name_ = QString::fromStdString(entry.item.name);
    // Avoids dividing by a size of 0. 300 bytes of 1200 give 0.25.
    fraction_ = entry.progressSize == 0 || size == 0 ? 0.0 : static_cast<double>(entry.progressSize) / size;
    const KavrelTaskStatus outcome = itemOutcome(entry, controller.status());
    statusText_ = outcomeText(outcome);
    extText_ = extensionText(entry.item.name);
    // Waits for the item to be complete, and needs path_ to be set above.
    if (thumbnail_.isEmpty() && !isText_ && outcome == KavrelTaskStatus::doneOnSuccess) {
        requestThumbnail();
    }
    readText(entry);
}

void TransferRowViewModel::readText(const TransferListEntry& entry)
{
    TransferController& controller = TransferController::instance();
    const KavrelTaskMode mode = controller.mode();
    if (!isTextMode(mode)) {
        // Nothing to read: the text is none at once.
        textContent_.clear();
        sizeText_ = sizeTextOf(entry);
        return;
    }
    // Every report may start a read before the last one has finished; the number tells the
    // continuation whether it is still the newest.
    const int read = ++textReads_;
    // In text modes the size text waits for the read too, so that both change together. The entry
    // is captured by value, because the record may have moved on by then; the sizes shown are
    // those from when the read began.
    QtConcurrent::run(readTransferText, mode, controller.sentText(), entry)
        .then(this, [this, read, entry](std::optional<std::string> text) {
            if (read != textReads_) return;
            textContent_ = QString::fromStdString(text.value_or(""));
            sizeText_ = sizeTextOf(entry);
            emit changed();
        });
}

void TransferRowViewModel::requestThumbnail()
{
    // A picture that cannot be had stays a badge; asking at every report would
    // decode the same video frame again and again.
    if (thumbnailRequested_ || path_.isEmpty()) {
        return;
    }
    // Set before the work starts and not cleared afterwards, so a failed attempt is not repeated
    // either.
    thumbnailRequested_ = true;
    // The continuation runs on this object's thread, so it may set thumbnail_ and emit directly.
    QtConcurrent::run(makeThumbnail, path_.toStdString()).then(this, [this](std::optional<std::string> picture) {
        if (!picture) return;
        thumbnail_ = QUrl::fromLocalFile(QString::fromStdString(*picture)).toString();
        emit changed();
    });
}

void TransferRowViewModel::onStatusChanged(KavrelTaskStatus, const std::optional<std::string>&)
{
    // The item named in the report is ignored: a change of status may alter the outcome of any
    // incomplete row.
    compute();
    emit changed();
}

void TransferRowViewModel::open()
{
    if (isText_ || path_.isEmpty()) {
        return;
    }
    QPointer<TransferRowViewModel> self(this);
    openItem(path_.toStdString(), [self](const std::string& message) {
        if (self) emit self->noticeRequested(openFailurePrefix + QString::fromStdString(message));
    });
}

} // namespace tessaport
