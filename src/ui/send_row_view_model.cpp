/*
 * Mirrors one position of the send list into plain fields for a row. The row registers with the
 * controller for its lifetime, takes its index once, and from then on refills the fields on status
 * changes other than the running ones. A thumbnail is made in the background and announced
 * separately when it arrives. Removing the row changes the shared list and then resends or resets.
 */
#include "ui/send_row_view_model.hpp"

#include "ui/extension_text.hpp"
#include "ui/format_size.hpp"
#include "ui/thumbnail.hpp"
#include "ui/transfer_controller.hpp"

#include <QFuture>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaport {

namespace {

constexpr const char* folderBadge = "D";

} // namespace

SendRowViewModel::SendRowViewModel(QObject* parent) : QObject(parent)
{
    // Paired with removeListener in the destructor, so the controller is not left with a pointer
    // to a destroyed row.
    TransferController::instance().addListener(this);
}

SendRowViewModel::~SendRowViewModel()
{
    TransferController::instance().removeListener(this);
}

void SendRowViewModel::setIndex(int index)
{
    // The first index of zero or more wins: after 2, a later 5 is ignored, and so is a negative
    // value at any time.
    if (index_ >= 0 || index < 0) {
        return;
    }
    index_ = index;
    compute();
    emit changed();
}

void SendRowViewModel::compute()
{
    // A status can arrive before the index is set, and there is no entry to read until then.
    if (index_ < 0) {
        return;
    }
    TransferController& controller = TransferController::instance();
    isSendFile_ = controller.mode() == KavrelTaskMode::sendFile;
    isSendText_ = controller.mode() == KavrelTaskMode::sendText;
    // The list may have become shorter than this position. The entry is then absent, and the texts
    // become empty and the size is formatted as 0.
    const auto entry = controller.sendList().entryAt(static_cast<std::size_t>(index_));
    name_ = entry ? QString::fromStdString(entry->item.name) : QString();
    path_ = entry ? QString::fromStdString(entry->item.path) : QString();
    text_ = entry ? QString::fromStdString(entry->text) : QString();
    sizeText_ = QString::fromStdString(formatSize(entry ? entry->effectiveSize() : 0));
    if (!entry) {
        extText_.clear();
    } else if (entry->type == KavrelFileType::directory) {
        extText_ = folderBadge;
    } else {
        extText_ = extensionText(entry->item.name);
    }
    if (controller.mode() != KavrelTaskMode::sendText && !path_.isEmpty()) {
        // The path is captured as it is now, so the callback can tell whether the row has moved on
        // to another entry meanwhile.
        QtConcurrent::run(makeThumbnail, path_.toStdString())
            .then(this, [this, asked = path_](std::optional<std::string> picture) {
                if (asked != path_) return; // the row shows another entry by now
                const QString url = picture ? QUrl::fromLocalFile(QString::fromStdString(*picture)).toString() : QString();
                // An unchanged picture is not announced, although each compute asks for it again.
                if (url != thumbnail_) {
                    thumbnail_ = url;
                    emit changed();
                }
            });
    }
}

void SendRowViewModel::onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>&)
{
    switch (status) {
    // These running statuses return without a recompute, which also avoids starting a thumbnail
    // job for each progress report.
    case KavrelTaskStatus::run:
    case KavrelTaskStatus::runOnUpdatedDataList:
    case KavrelTaskStatus::runOnProgress:
        return;
    default:
        compute();
        emit changed();
        return;
    }
}

void SendRowViewModel::remove()
{
    TransferController& controller = TransferController::instance();
    controller.sendList().removeAt(static_cast<std::size_t>(index_));
    // The count is taken after the removal: remaining entries are sent again as a whole, while an
    // empty list cancels the task and resets the controller.
    if (controller.sendList().count() > 0) {
        controller.sendItems(controller.sendList().transferItems());
    } else {
        controller.cancelTask();
        controller.reset();
    }
}

} // namespace tessaport
