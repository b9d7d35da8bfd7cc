/*
 * Turns the controller's mode, counts and byte totals into ready-made strings for the header.
 * Every value is rebuilt on each update() from the controller's present state, so no value depends
 * on an earlier one. A tap goes the other way: the controller decides whether the screen may
 * close.
 */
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

TransferHeaderViewModel::TransferHeaderViewModel(QObject* parent)
    : TransferViewModel(Follows::statusAndProgress, parent)
{
    update(controller().status());
}

void TransferHeaderViewModel::update(KavrelTaskStatus)
{
    const TransferController& transfer = controller();
    const KavrelTaskMode mode = transfer.mode();
    running_ = transfer.isRunning();
    title_ = titleFor(mode);
    // Of the modes with a title, sendText alone shows no count.
    showFileCount_ =
        mode == KavrelTaskMode::sendFile || mode == KavrelTaskMode::receiveFile || mode == KavrelTaskMode::receiveText;
    // With 3 of 12 items complete this reads "3 / 12 Files".
    fileCountText_ =
        QString::number(transfer.progress().completedCount) + " / " + QString::number(transfer.itemCount()) + filesUnit;
    bytesText_ = QString::fromStdString(formatSize(transfer.transferredBytes()) + " / " +
                                        formatSize(transfer.progress().totalBytes));
    const auto check = transfer.currentCheck();
    // The optional has three cases. No value gives an empty string, a value that is itself empty
    // gives the "none" wording, and any other value is appended to the label.
    checkText_ = !check ? QString() : check->empty() ? noCheckText : checkLabel + QString::fromStdString(*check);
}

void TransferHeaderViewModel::tap()
{
    // A false answer keeps the screen open, so closeScreen is emitted only on true.
    if (controller().leave()) {
        emit closeScreen();
    }
}

} // namespace tessaport
