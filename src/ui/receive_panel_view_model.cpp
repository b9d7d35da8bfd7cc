/*
 * Derives the receive panel's visibility, field state and error text from the controller's status
 * and mode, and starts receiving once a full code is entered. A status change goes through
 * update(), which may renew the field, and then compute(), which also checks the storage
 * permission. On Android that answer can arrive later, so it adjusts the field and emits changed()
 * by itself.
 */
#include "ui/receive_panel_view_model.hpp"

#include "common/debug_log.hpp"
#include "platform/platform.hpp"
#include "ui/transfer_controller.hpp"
#include "wire/code_format.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace tessaport {

namespace {

constexpr const char* receiveTitleText = "Receive Files";
constexpr const char* receiveSubtitleText = "with peace of mind through Tessaport.";
constexpr const char* receiveIconPath = "assets/icons/receive_icon.png";
constexpr const char* addPermissionText = "Add Permission";
constexpr const char* receivePreparingText = "Preparing...";
constexpr const char* doubleCheckText = "Please double-check the code.";
constexpr const char* pasteLogPrefix = "Allowing to paste ";
constexpr int codeLengthValue = static_cast<int>(codeLength);
// Android 11 and later need no storage permission to write downloads.
constexpr int lastSdkNeedingPermission = 29;
// Lies above the limit, so an unknown version is treated as needing no permission.
constexpr int sdkWhenUnknown = 30;

} // namespace

ReceivePanelViewModel::ReceivePanelViewModel(QObject* parent)
    : TransferViewModel(Follows::status, parent),
      permissionGranted_(currentPlatform().operatingSystem() != OperatingSystem::android)
{
    // After the redraw: a wrong code shakes the field.
    connect(&controller(), &TransferController::statusChanged, this, [this](KavrelTaskStatus status) {
        // A failed send or a failure for another reason does not shake the field.
        if (status == KavrelTaskStatus::doneOnFailed && isReceiveMode_ &&
            controller().currentError() == TaskError::wrongKey) {
            emit shakeRequested();
        }
    });
    compute();
}

QString ReceivePanelViewModel::title() const
{
    return receiveTitleText;
}
QString ReceivePanelViewModel::subtitle() const
{
    return receiveSubtitleText;
}
QString ReceivePanelViewModel::icon() const
{
    return receiveIconPath;
}
QString ReceivePanelViewModel::addPermissionLabel() const
{
    return addPermissionText;
}
QString ReceivePanelViewModel::preparingLabel() const
{
    return receivePreparingText;
}
int ReceivePanelViewModel::codeLength() const
{
    return codeLengthValue;
}

void ReceivePanelViewModel::compute()
{
    const KavrelTaskStatus status = controller().status();
    const KavrelTaskMode mode = controller().mode();
    isReceiveMode_ = mode == KavrelTaskMode::receiveFile || mode == KavrelTaskMode::receiveText;
    // Outside the receive modes the panel shows only in the init status and after a cancelled
    // task.
    panelVisible_ = status == KavrelTaskStatus::init || isReceiveMode_ || status == KavrelTaskStatus::doneOnCancelled;
    // The qualifier picks the free function, which a member of the same name would otherwise hide.
    isRunning_ = tessaport::isRunning(status);
    fieldEnabled_ = permissionGranted_ && !isRunning_;
    errorText_ = isReceiveMode_ && status == KavrelTaskStatus::doneOnFailed ? doubleCheckText : "";
    // Comes last, as an answer given at once works with the isRunning_ set above and may change
    // fieldEnabled_ again.
    checkPermission();
}

// Off Android this does nothing, and permissionGranted_ keeps the true it got in the constructor.
void ReceivePanelViewModel::checkPermission()
{
    Platform& platform = currentPlatform();
    if (platform.operatingSystem() != OperatingSystem::android) {
        return;
    }
    // The answer may come after the panel is gone. The QPointer is null by then and the answer is
    // dropped.
    QPointer<ReceivePanelViewModel> self(this);
    auto apply = [self](bool granted) {
        // An answer that changes nothing stops here, so checking on each status change does not
        // emit changed() each time.
        if (!self || granted == self->permissionGranted_) return;
        self->permissionGranted_ = granted;
        self->fieldEnabled_ = granted && !self->isRunning_;
        emit self->changed();
    };
    // Version 30 or an unknown one is granted without asking; 29 goes on to the check below.
    if (platform.androidSdkLevel().value_or(sdkWhenUnknown) > lastSdkNeedingPermission) {
        apply(true);
        return;
    }
    // The user is asked only if the permission is not there yet, and the outcome, granted or not,
    // then goes through apply.
    platform.checkStoragePermission([apply](bool granted) {
        if (granted) {
            apply(true);
            return;
        }
        currentPlatform().requestStoragePermission(apply);
    });
}

void ReceivePanelViewModel::newField()
{
    ++fieldGeneration_;
}

void ReceivePanelViewModel::update(KavrelTaskStatus status)
{
    // A code is being tried while the task starts and waits; after that the field starts over.
    if (status != KavrelTaskStatus::run && status != KavrelTaskStatus::runOnUpdatedKey) {
        newField();
    }
    compute();
}

void ReceivePanelViewModel::codeEdited(const QString& code)
{
    // Partial input ends here, and so does a full code while a task runs or the permission is
    // missing. Only a text of exactly the code's length starts a transfer.
    if (code.size() != codeLengthValue || !fieldEnabled_) {
        return;
    }
    emit codeComplete();
    controller().receive(code.toStdString());
}

void ReceivePanelViewModel::allowPaste()
{
    // The clipboard may hold the code or a password: only its length is logged.
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // Zero is logged both for a clipboard without text and for none at all.
    const auto length = clipboard ? clipboard->text().size() : 0;
    debugLog(pasteLogPrefix + std::to_string(length) + " characters");
}

} // namespace tessaport
