#include "ui/transfer_header_view_model.hpp"

#include "ui/format_size.hpp"
#include "ui/transfer_controller.hpp"

namespace tessaport {

namespace {

constexpr const char* sendTitle = "Send";
constexpr const char* sendTextTitle = "Send Text";
constexpr const char* receiveTitle = "Receive";
constexpr const char* receiveTextTitle = "Receive Text";
constexpr const char* filesUnit = " Files";
constexpr const char* checkLabel = "Check: ";
constexpr const char* noCheckText = "Check: none (the other device does not prove it holds the code)";

QString titleFor(KavrelTaskMode mode)
{
    switch (mode) {
    case KavrelTaskMode::sendFile:
        return sendTitle;
    case KavrelTaskMode::sendText:
        return sendTextTitle;
    case KavrelTaskMode::receiveFile:
        return receiveTitle;
    case KavrelTaskMode::receiveText:
        return receiveTextTitle;
    case KavrelTaskMode::none:
        break;
    }
    return "";
}

} // namespace

TransferHeaderViewModel::TransferHeaderViewModel(QObject* parent) : QObject(parent)
{
    TransferController::instance().addListener(this);
    compute();
}

TransferHeaderViewModel::~TransferHeaderViewModel()
{
    TransferController::instance().removeListener(this);
}

void TransferHeaderViewModel::compute()
{
    TransferController& controller = TransferController::instance();
    const KavrelTaskMode mode = controller.mode();
    running_ = controller.isRunning();
    title_ = titleFor(mode);
    showFileCount_ =
        mode == KavrelTaskMode::sendFile || mode == KavrelTaskMode::receiveFile || mode == KavrelTaskMode::receiveText;
    fileCountText_ = QString::number(controller.progress().completedCount) + " / " +
        QString::number(controller.itemCount()) + filesUnit;
    bytesText_ = QString::fromStdString(formatSize(controller.transferredBytes()) + " / " +
                                        formatSize(controller.progress().totalBytes));
    const auto check = controller.currentCheck();
    checkText_ = !check ? QString() : check->empty() ? noCheckText : checkLabel + QString::fromStdString(*check);
}

void TransferHeaderViewModel::onStatusChanged(KavrelTaskStatus, const std::optional<std::string>&)
{
    compute();
    emit changed();
}

void TransferHeaderViewModel::tap()
{
    TransferController& controller = TransferController::instance();
    if (controller.isRunning()) {
        controller.cancelTask();
        return;
    }
    controller.reset();
    emit closeScreen();
}

} // namespace tessaport
