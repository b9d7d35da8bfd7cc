/*
 * Derives what the send panel shows from the controller's state and passes the user's actions back
 * to the controller. A status update, a settled keyboard change or a fresh clipboard text leads to
 * recompute, which rebuilds the display fields together and ends with the clipboard check. Slow
 * work runs elsewhere and its results come back to the panel's thread. The QR rows have their own
 * signal and are rebuilt only when the encoded text differs.
 */
#include "ui/send_panel_view_model.hpp"

#include "common/qr_code.hpp"
#include "platform/platform.hpp"
#include "transfer/send_paths_task.hpp"
#include "ui/transfer_controller.hpp"

#include <QClipboard>
#include <QFuture>
#include <QGuiApplication>
#include <QInputMethod>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaport {

namespace {

constexpr const char* sendTitleText = "Send Files";
constexpr const char* sendSubtitleText = "without hesitation using Tessaport.";
constexpr const char* sendIconPath = "assets/icons/send_icon.png";
constexpr const char* addFilesText = "Add Files";
constexpr const char* addFolderText = "Add Folder";
constexpr const char* cancelText = "Cancel";
constexpr const char* retryText = "Retry";
constexpr const char* noCodeText = "------";
constexpr const char* sendPreparingText = "Preparing";
constexpr const char* waitingText = "Waiting for receiver";
constexpr const char* suggestionPrefix = "Send : ";
constexpr const char* permissionDeniedText = "Fail \"Add Folders\" : Permission Denied.";
constexpr double fullBar = 100.0;
// The keyboard can flicker while focus moves; let a hide settle first.
constexpr int keyboardHiddenSettleMs = 100;

// A picker answers with file URLs; the override with plain paths.
std::string localPath(const QString& picked)
{
    const QUrl url(picked);
    return (url.isLocalFile() ? url.toLocalFile() : picked).toStdString();
}

} // namespace

SendPanelViewModel::SendPanelViewModel(QObject* parent) : TransferViewModel(Follows::status, parent)
{
    if (QInputMethod* inputMethod = QGuiApplication::inputMethod()) {
        connect(inputMethod, &QInputMethod::visibleChanged, this,
                [this, inputMethod] { setKeyboardVisible(inputMethod->isVisible()); });
    }
    // Coming back from another application is when a text copied there can be sent.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) checkClipboard();
    });
    // Fills the fields from the current state, so the getters are right before the first status
    // arrives.
    recompute();
}

QString SendPanelViewModel::title() const
{
    return sendTitleText;
}
QString SendPanelViewModel::subtitle() const
{
    return sendSubtitleText;
}
QString SendPanelViewModel::icon() const
{
    return sendIconPath;
}
QString SendPanelViewModel::addFilesLabel() const
{
    return addFilesText;
}
QString SendPanelViewModel::addFolderLabel() const
{
    return addFolderText;
}
QString SendPanelViewModel::cancelLabel() const
{
    return cancelText;
}
QString SendPanelViewModel::retryLabel() const
{
    return retryText;
}

// Reads the mode, status and code afresh instead of relying on earlier fields, so it can be called
// at any time on the UI thread. It does not emit changed itself: the keyboard and clipboard
// callers do that after it.
void SendPanelViewModel::recompute()
{
    const TransferController& transfer = controller();
    const KavrelTaskMode mode = transfer.mode();
    const KavrelTaskStatus status = transfer.status();
    const bool done = isDone(status);
    const auto code = transfer.currentCode();

    codeText_ = code ? QString::fromStdString(*code) : QString(noCodeText);
    showAddFiles_ = showAddFolder_ = !keyboardVisible_;
    // An unfinished receive hides the add actions. Once it is done they return, unless the
    // keyboard is up.
    if ((mode == KavrelTaskMode::receiveFile || mode == KavrelTaskMode::receiveText) && !done) {
        showAddFiles_ = showAddFolder_ = false;
    }
    // A failed send keeps its code section, a cancelled one loses it, and an open keyboard hides
    // it in either case.
    showCodeSection_ = status != KavrelTaskStatus::init && isSending(mode) &&
        status != KavrelTaskStatus::doneOnCancelled && !keyboardVisible_;
    showCancel_ = isRunning(status);
    showRetry_ = status == KavrelTaskStatus::doneOnFailed;
    // No value means a moving bar, so the bar is either moving or full, with no partial values in
    // between.
    progressValue_ = done ? std::optional<double>(fullBar) : std::nullopt;
    if (done) {
        statusText_ = QString::fromStdString(transfer.outcomeMessage().value_or(""));
    } else {
        statusText_ = code ? waitingText : sendPreparingText;
    }
    const auto page = transfer.currentWebPageAddress();
    // The code is drawn only for an unfinished send with both a code and a page address. In every
    // other case the empty string clears the rows.
    showQrCode(showCodeSection_ && !done && code && page ? *page : std::string());
    // Cleared first because checkClipboard sets the suggestion again if it still applies.
    showSuggestion_ = false;
    suggestionText_.clear();
    checkClipboard();
}

void SendPanelViewModel::showQrCode(const std::string& text)
{
    // Status updates call this often with the same text, and returning here spares the encoding
    // and the redraw.
    if (text == qrText_) {
        return;
    }
    qrText_ = text;
    qrRows_.clear();
    // Each row becomes one string, so dark, light, dark gives 101. Empty text yields no rows and
    // is not encoded.
    for (const auto& row : text.empty() ? QrModules() : qrModules(text)) {
        QString line;
        for (const bool dark : row) {
            line += dark ? u'1' : u'0';
        }
        qrRows_.append(line);
    }
    emit qrRowsChanged();
}

void SendPanelViewModel::checkClipboard()
{
    // A suggestion is held back during a send, after it was used and while the keyboard is up.
    const bool couldAct = !isSending(controller().mode()) && !clipboardSuggestion_.used && !keyboardVisible_;
    showSuggestion_ = couldAct && clipboardSuggestion_.text;
    if (showSuggestion_) {
        suggestionText_ = suggestionPrefix + QString::fromStdString(*clipboardSuggestion_.text);
    }
    // Progress reports change nothing the user could do with a suggestion.
    if (!couldAct || controller().status() == KavrelTaskStatus::runOnProgress) {
        return;
    }
    // QClipboard belongs to the UI thread; the clip file does not.
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString current = clipboard ? clipboard->text() : QString();
    if (current.isEmpty() || current == checkedClipboardText_) {
        return;
    }
    // Remembered before the check starts: the recompute in the callback comes back into this
    // method and would otherwise check the same text again.
    checkedClipboardText_ = current;
    // Passing this as the context runs the callback on the panel's thread. An empty answer leaves
    // the present suggestion as it is.
    QtConcurrent::run(recordClipboardText, current.toStdString()).then(this, [this](std::optional<std::string> fresh) {
        if (!fresh) return;
        clipboardSuggestion_.text = std::move(fresh);
        recompute();
        emit changed();
    });
}

// The status argument is unused because recompute reads it from the controller along with the mode
// and code.
void SendPanelViewModel::update(KavrelTaskStatus)
{
    recompute();
}

void SendPanelViewModel::addFiles(const QStringList& paths)
{
    if (paths.isEmpty()) {
        return;
    }
    std::vector<std::string> pathTexts;
    for (const QString& path : paths) {
        pathTexts.push_back(localPath(path));
    }
    std::vector<TransferListEntry> entries;
    for (TransferItem& item : itemsForPaths(pathTexts)) {
        TransferListEntry entry;
        entry.type = KavrelFileType::file;
        entry.item = std::move(item);
        entries.push_back(std::move(entry));
    }
    controller().sendEntries(std::move(entries));
}

// On Android this goes through up to three steps: check for access, ask the user, then request
// access from the system. Success at the first or last step opens the picker, and a refusal at
// either of the last two shows the notice.
void SendPanelViewModel::requestFolder()
{
    Platform& platform = currentPlatform();
    if (platform.operatingSystem() != OperatingSystem::android) {
        emit folderPickerRequested();
        return;
    }
    // The answers may arrive after the panel is destroyed, so the callbacks hold a QPointer and
    // test it before use.
    QPointer<SendPanelViewModel> self(this);
    platform.checkAllFilesAccess([self](bool granted) {
        if (!self) return;
        if (granted) {
            emit self->folderPickerRequested();
            return;
        }
        // With no function set to ask the user, the missing access counts as denied.
        if (!self->askFolderPermission) {
            self->showPermissionDenied();
            return;
        }
        self->askFolderPermission([self](bool allowed) {
            if (!self) return;
            if (!allowed) {
                self->showPermissionDenied();
                return;
            }
            currentPlatform().requestAllFilesAccess([self](bool accessGranted) {
                if (!self) return;
                if (accessGranted) {
                    emit self->folderPickerRequested();
                } else {
                    self->showPermissionDenied();
                }
            });
        });
    });
}

void SendPanelViewModel::showPermissionDenied()
{
    emit noticeRequested(permissionDeniedText);
}

void SendPanelViewModel::addFolder(const QString& path)
{
    if (path.isEmpty()) {
        return;
    }
    // The signal waits for the returned future, so it comes after the work on the folder has
    // finished.
    controller().sendPaths({localPath(path)}).then(this, [this] { emit folderAdded(); });
}

void SendPanelViewModel::cancel()
{
    controller().startOver();
}

void SendPanelViewModel::retry()
{
    TransferController& transfer = controller();
    // A text has no file behind its entry: send the text itself again.
    const auto first = transfer.sendList().entryAt(0);
    // Applies to a list of exactly one text entry. Any other list is sent again as items, by the
    // call at the end.
    if (transfer.sendList().count() == 1 && first && first->type == KavrelFileType::text) {
        transfer.sendText(first->text);
        return;
    }
    transfer.sendItems(transfer.sendList().transferItems());
}

void SendPanelViewModel::acceptSuggestion()
{
    // Without a suggestion to take, nothing is sent.
    const auto text = clipboardSuggestion_.take();
    if (!text) {
        return;
    }
    controller().sendTextEntry(*text);
}

void SendPanelViewModel::setKeyboardVisible(bool visible)
{
    keyboardVisible_ = visible;
    // Acts only if the state is still the one that set the timer. If a hide is followed by a show
    // 40 ms later, the hide's timer finds the keyboard visible at 100 ms and does nothing.
    QTimer::singleShot(visible ? 0 : keyboardHiddenSettleMs, this, [this, visible] {
        if (keyboardVisible_ == visible) {
            recompute();
            emit changed();
        }
    });
}

} // namespace tessaport
