/*
 * Backs the transfer screen's two buttons and its copy action with flags cached from the shared
 * controller. The constructor fills the flags once, and update() refreshes them by asking the
 * controller again rather than using the status it is handed. Button presses go straight to the
 * controller, and only the outcome of leaving or copying comes back as a signal.
 */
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

TransferFooterViewModel::TransferFooterViewModel(QObject* parent) : TransferViewModel(Follows::status, parent)
{
    // The transfer screen shows what the connection goes through.
    connect(&controller(), &TransferController::connectionNoticed, this, &TransferFooterViewModel::noticeRequested);
    // Replaces the false defaults with the present state at once. A virtual call made inside a
    // constructor runs this class's own version.
    update(controller().status());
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

void TransferFooterViewModel::update(KavrelTaskStatus)
{
    running_ = controller().isRunning();
    showCopyToClipboard_ = isTextMode(controller().mode());
}

void TransferFooterViewModel::cancel()
{
    controller().cancelTask();
}

bool TransferFooterViewModel::leave()
{
    // False means the screen stays, so goHome must not be emitted.
    if (!controller().leave()) {
        return false;
    }
    emit goHome();
    return true;
}

void TransferFooterViewModel::copyToClipboard()
{
    const TransferController& transfer = controller();
    const std::vector<TransferListEntry> entries = transfer.progressEntries();
    std::string text;
    // Only the first entry is read; an empty list or an unreadable text leaves the string empty.
    if (!entries.empty()) {
        text = readTransferText(transfer.mode(), transfer.sentText(), entries.front()).value_or("");
    }
    const QString copied = QString::fromStdString(text);
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(copied);
    }
    emit noticeRequested(copiedPrefix + copied);
}

} // namespace tessaport
