#include "ui/home_view_model.hpp"

#include "ui/send_entries.hpp"
#include "ui/send_panel_view_model.hpp"
#include "ui/transfer_controller.hpp"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaport {

namespace {

constexpr const char* appNameText = "Tessaport";
constexpr const char* clearAllText = "clear all";

} // namespace

HomeViewModel::HomeViewModel(QObject* parent) : QObject(parent), sendPanel_(new SendPanelViewModel(this))
{
    sendPanel_->askFolderPermission = [this](PermissionAnswer answer) { askFolderPermission(std::move(answer)); };
    shareReceiver_ =
        std::make_unique<ShareReceiver>([this](const std::string& text) { onSharedText(QString::fromStdString(text)); },
                                        [this](const std::vector<std::string>& paths) {
                                            QStringList shared;
                                            for (const std::string& path : paths)
                                                shared.append(QString::fromStdString(path));
                                            onSharedFiles(shared);
                                        });
    shareReceiver_->start();
    TransferController::instance().addListener(this);
    compute();
}

HomeViewModel::~HomeViewModel()
{
    shareReceiver_->stop();
    TransferController::instance().removeListener(this);
    if (pendingPermission_) {
        std::exchange(pendingPermission_, nullptr)(false);
    }
}

QString HomeViewModel::appName() const
{
    return appNameText;
}

QString HomeViewModel::clearAllLabel() const
{
    return clearAllText;
}

void HomeViewModel::compute()
{
    TransferController& controller = TransferController::instance();
    isSendFile_ = controller.mode() == KavrelTaskMode::sendFile;
    isSendText_ = controller.mode() == KavrelTaskMode::sendText;
    isRunning_ = controller.isRunning();
    showClearAll_ = isSendFile_ && controller.sendList().count() > 0;
    sendPanel_->recompute();
}

void HomeViewModel::onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>&)
{
    TransferController& controller = TransferController::instance();
    switch (status) {
    case KavrelTaskStatus::init:
        controller.sendList().clear();
        compute();
        emit changed();
        break;
    case KavrelTaskStatus::run:
        compute();
        emit changed();
        break;
    case KavrelTaskStatus::runOnUpdatedKey:
        compute();
        if (controller.mode() == KavrelTaskMode::sendFile) emit changed();
        break;
    case KavrelTaskStatus::runOnUpdatedDataList:
        compute();
        if (isSendFile_ || isSendText_) {
            controller.sendList().clear();
            compute();
        }
        emit changed();
        emit transferScreenRequested();
        break;
    case KavrelTaskStatus::runOnProgress:
        break;
    default:
        compute();
        emit changed();
        break;
    }
}

void HomeViewModel::clearAll()
{
    TransferController& controller = TransferController::instance();
    controller.sendList().clear();
    controller.cancelTask();
    controller.reset();
    compute();
    emit changed();
}

bool HomeViewModel::back()
{
    if (!isRunning_) {
        return true;
    }
    emit cancelSendingAsked();
    return false;
}

void HomeViewModel::cancelRunningTask()
{
    TransferController& controller = TransferController::instance();
    controller.cancelTask();
    controller.reset();
}

void HomeViewModel::askFolderPermission(PermissionAnswer answer)
{
    if (pendingPermission_) {
        std::exchange(pendingPermission_, nullptr)(false);
    }
    pendingPermission_ = std::move(answer);
    emit folderPermissionAsked();
}

void HomeViewModel::answerFolderPermission(bool allowed)
{
    if (pendingPermission_) {
        std::exchange(pendingPermission_, nullptr)(allowed);
    }
}

void HomeViewModel::onSharedText(const QString& text)
{
    TransferController& controller = TransferController::instance();
    controller.sendList().clear();
    controller.cancelTask();
    controller.reset();
    TransferListEntry entry;
    entry.type = KavrelFileType::text;
    entry.item.name = std::string(textItemId);
    entry.item.path = std::string(textItemId);
    entry.item.size = 0;
    entry.text = text.toStdString();
    controller.sendList().addAll({entry});
    controller.sendText(entry.text);
}

void HomeViewModel::onSharedFiles(const QStringList& paths)
{
    // A share without any path has nothing to send; starting a transfer of
    // nothing would hand out a code for an empty list.
    if (paths.isEmpty()) {
        return;
    }
    TransferController& controller = TransferController::instance();
    if (controller.mode() == KavrelTaskMode::sendText) {
        controller.sendList().clear();
        controller.cancelTask();
        controller.reset();
    }
    std::vector<std::string> pathTexts;
    for (const QString& path : paths) {
        pathTexts.push_back(path.toStdString());
    }
    // A path that cannot be read stops the whole batch.
    QtConcurrent::run(sendEntriesFor, std::move(pathTexts))
        .then(this, [](std::optional<std::vector<TransferListEntry>> entries) {
            if (!entries) {
                return;
            }
            TransferController& controller = TransferController::instance();
            controller.sendList().addAll(std::move(*entries));
            controller.sendItems(controller.sendList().transferItems());
        });
}

} // namespace tessaport
