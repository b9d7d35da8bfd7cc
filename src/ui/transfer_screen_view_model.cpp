/*
 * Holds the whole screen's title, counts and button state as values computed from the controller.
 * The object registers itself as a listener, and each report recomputes everything before
 * changed() is emitted, so bindings read matching values. Cancelling and leaving act on the
 * controller directly.
 */
#include "ui/transfer_screen_view_model.hpp"

#include "ui/format_size.hpp"
#include "ui/transfer_controller.hpp"

namespace tessaport {

namespace {

constexpr const char* cancelText = "Cancel";
constexpr const char* homeText = "Home";

QString titleFor(KavrelTaskMode mode)
{
    switch (mode) {
    case KavrelTaskMode::sendFile:
        return "Send";
    case KavrelTaskMode::sendText:
        return "Send Text";
    case KavrelTaskMode::receiveFile:
        return "Receive";
    case KavrelTaskMode::receiveText:
        return "Receive Text";
    case KavrelTaskMode::none:
        break;
    }
    return "";
}

} // namespace

TransferScreenViewModel::TransferScreenViewModel(QObject* parent) : QObject(parent)
{
    TransferController::instance().addListener(this);
    // Fills the values without a signal, as nothing can be connected to this object yet.
    compute();
}

TransferScreenViewModel::~TransferScreenViewModel()
{
    // The controller would otherwise keep reporting to a destroyed object.
    TransferController::instance().removeListener(this);
}

QString TransferScreenViewModel::cancelLabel() const { return cancelText; }
QString TransferScreenViewModel::homeLabel() const { return homeText; }

void TransferScreenViewModel::compute()
{
    TransferController& controller = TransferController::instance();
    const KavrelTaskMode mode = controller.mode();
    title_ = titleFor(mode);
    running_ = controller.isRunning();
    // Sending a text shows no file count, while receiving one does.
    showFileCount_ = mode == KavrelTaskMode::sendFile || mode == KavrelTaskMode::receiveFile ||
                     mode == KavrelTaskMode::receiveText;
    fileCountText_ = QString::number(controller.progress().completedCount) + " / " +
                     QString::number(controller.itemCount()) + " Files";
    // Moved bytes come first, then the total, each formatted with its own unit.
    bytesText_ = QString::fromStdString(formatSize(controller.transferredBytes()) + " / " +
                                        formatSize(controller.progress().totalBytes));
}

void TransferScreenViewModel::onStatusChanged(KavrelTaskStatus, const std::optional<std::string>&)
{
    compute();
    emit changed();
}

void TransferScreenViewModel::cancel()
{
    TransferController::instance().cancelTask();
}

bool TransferScreenViewModel::leave()
{
    TransferController& controller = TransferController::instance();
    // Leaving can take two calls: the first cancels a running task and keeps the screen. Once the
    // task has ended, the next resets the controller and returns true.
    if (controller.isRunning()) {
        controller.cancelTask();
        return false;
    }
    controller.reset();
    return true;
}

} // namespace tessaport
