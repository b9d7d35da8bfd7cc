/*
 * Mirrors the transfer controller's mode and status into the flags the home screen binds to, and
 * turns user actions and shared items into controller calls. Status changes arrive in update(),
 * which may empty the send list and then has compute() refresh the flags and the send panel. A
 * folder-permission question is held as a single callback until it is answered, replaced by a
 * newer one or refused on destruction.
 */
#include "ui/home_view_model.hpp"

#include "ui/send_panel_view_model.hpp"
#include "ui/transfer_controller.hpp"

namespace tessaport {

namespace {

constexpr const char* appNameText = "Tessaport";
constexpr const char* clearAllText = "clear all";

} // namespace

HomeViewModel::HomeViewModel(QObject* parent)
    : TransferViewModel(Follows::status, parent), sendPanel_(new SendPanelViewModel(this))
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
    // After the redraw: the item list has come, the transfer screen shows it.
    connect(&controller(), &TransferController::statusChanged, this, [this](KavrelTaskStatus status) {
        if (status == KavrelTaskStatus::runOnUpdatedDataList) emit transferScreenRequested();
    });
    compute();
}

HomeViewModel::~HomeViewModel()
{
    // Stopped before anything else is torn down, as the receiver's callbacks use this object.
    shareReceiver_->stop();
    // Whoever asked still gets an answer: going away counts as a refusal.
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
    const TransferController& transfer = controller();
    isSendFile_ = transfer.mode() == KavrelTaskMode::sendFile;
    isSendText_ = transfer.mode() == KavrelTaskMode::sendText;
    isRunning_ = transfer.isRunning();
    showClearAll_ = isSendFile_ && controller().sendList().count() > 0;
    sendPanel_->recompute();
}

void HomeViewModel::update(KavrelTaskStatus status)
{
    // The send list is done with once idle again, or once the receiver has what was sent.
    const bool sent = status == KavrelTaskStatus::runOnUpdatedDataList && isSending(controller().mode());
    if (status == KavrelTaskStatus::init || sent) {
        controller().sendList().clear();
    }
    // Runs after the clearing, so that showClearAll_ is worked out from the emptied list.
    compute();
}

void HomeViewModel::clearAll()
{
    controller().startOver();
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
    controller().startOver();
}

void HomeViewModel::askFolderPermission(PermissionAnswer answer)
{
    // Only one question can be open. An earlier one is refused before the new one takes its place,
    // so its asker is not left waiting.
    if (pendingPermission_) {
        std::exchange(pendingPermission_, nullptr)(false);
    }
    pendingPermission_ = std::move(answer);
    emit folderPermissionAsked();
}

void HomeViewModel::answerFolderPermission(bool allowed)
{
    // The member is emptied before the callback runs, so a question asked from inside the callback
    // is kept, and a second answer from the dialog finds nothing to call.
    if (pendingPermission_) {
        std::exchange(pendingPermission_, nullptr)(allowed);
    }
}

void HomeViewModel::onSharedText(const QString& text)
{
    // A shared text does not join what is there: the controller starts over first, whatever its
    // mode.
    controller().startOver();
    controller().sendTextEntry(text.toStdString());
}

void HomeViewModel::onSharedFiles(const QStringList& paths)
{
    // A share without any path has nothing to send; starting a transfer of
    // nothing would hand out a code for an empty list.
    if (paths.isEmpty()) {
        return;
    }
    // Only text mode is given up for shared files. In any other mode the paths go to the
    // controller without starting over.
    if (controller().mode() == KavrelTaskMode::sendText) {
        controller().startOver();
    }
    std::vector<std::string> pathTexts;
    for (const QString& path : paths) {
        pathTexts.push_back(path.toStdString());
    }
    controller().sendPaths(std::move(pathTexts));
}

} // namespace tessaport
