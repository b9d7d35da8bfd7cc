#include "ui/transfer_footer_view_model.hpp"

#include "ui/transfer_controller.hpp"
#include "ui/transfer_text.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace tessaport {

namespace {

constexpr const char* cancelText = "Cancel";
constexpr const char* homeText = "Home";
constexpr const char* copyText = "Copy to clipboard";
constexpr const char* copiedPrefix = "Copy to clipboard : ";

} // namespace

TransferFooterViewModel::TransferFooterViewModel(QObject* parent) : QObject(parent)
{
    TransferController::instance().addListener(this);
    // The transfer screen shows what the connection goes through.
    connect(&TransferController::instance(), &TransferController::connectionNoticed, this,
            &TransferFooterViewModel::noticeRequested);
    compute();
}

TransferFooterViewModel::~TransferFooterViewModel()
{
    TransferController::instance().removeListener(this);
}

QString TransferFooterViewModel::cancelLabel() const
{
    return cancelText;
}
QString TransferFooterViewModel::homeLabel() const
{
    return homeText;
}
QString TransferFooterViewModel::copyLabel() const
{
    return copyText;
}

void TransferFooterViewModel::compute()
{
    TransferController& controller = TransferController::instance();
    running_ = controller.isRunning();
    showCopyToClipboard_ = isTextMode(controller.mode());
}

void TransferFooterViewModel::onStatusChanged(KavrelTaskStatus, const std::optional<std::string>&)
{
    compute();
    emit changed();
}

void TransferFooterViewModel::cancel()
{
    TransferController::instance().cancelTask();
}

bool TransferFooterViewModel::leave()
{
    TransferController& controller = TransferController::instance();
    if (controller.isRunning()) {
        controller.cancelTask();
        return false;
    }
    controller.reset();
    emit goHome();
    return true;
}

void TransferFooterViewModel::copyToClipboard()
{
    TransferController& controller = TransferController::instance();
    const std::vector<TransferListEntry> entries = controller.progressEntries();
    std::string text;
    if (!entries.empty()) {
        text = readTransferText(controller.mode(), controller.sentText(), entries.front()).value_or("");
    }
    const QString copied = QString::fromStdString(text);
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(copied);
    }
    emit noticeRequested(copiedPrefix + copied);
}

} // namespace tessaport
