#pragma once

#include "platform/share_receiver.hpp"
#include "ui/send_panel_view_model.hpp"
#include "ui/transfer_view_model.hpp"

#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace tessaport {

// The home screen's state: the send panel's view model, the "clear all"
// action, the back guard of a running task, the folder-permission question and
// the items other applications share into this one.
class HomeViewModel : public TransferViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessaport::SendPanelViewModel* sendPanel READ sendPanel CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString clearAllLabel READ clearAllLabel CONSTANT)
    Q_PROPERTY(bool isSendFile READ isSendFile NOTIFY changed)
    Q_PROPERTY(bool isSendText READ isSendText NOTIFY changed)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    Q_PROPERTY(bool showClearAll READ showClearAll NOTIFY changed)

public:
    using PermissionAnswer = std::function<void(bool allowed)>;

    explicit HomeViewModel(QObject* parent = nullptr);
    ~HomeViewModel() override;

    SendPanelViewModel* sendPanel() const { return sendPanel_; }
    QString appName() const;
    QString clearAllLabel() const;
    bool isSendFile() const { return isSendFile_; }
    bool isSendText() const { return isSendText_; }
    bool isRunning() const { return isRunning_; }
    bool showClearAll() const { return showClearAll_; }

    Q_INVOKABLE void clearAll();
    // The back action: true lets it go on; false keeps the screen and asks
    // whether to cancel the running task.
    Q_INVOKABLE bool back();
    // "Yes" in the Cancel Sending dialog.
    Q_INVOKABLE void cancelRunningTask();
    // Shows the Allow Permission question; `answer` gets whether "Allow" was chosen.
    void askFolderPermission(PermissionAnswer answer);
    // The dialog's outcome: "Allow" or anything else (including being closed).
    Q_INVOKABLE void answerFolderPermission(bool allowed);

    // Items shared into the application by others.
    Q_INVOKABLE void onSharedText(const QString& text);
    Q_INVOKABLE void onSharedFiles(const QStringList& paths);

signals:
    void cancelSendingAsked();
    void folderPermissionAsked();
    // Close the open dialogs and show the transfer screen.
    void transferScreenRequested();

private:
    void update(KavrelTaskStatus status) override;
    void compute();

    SendPanelViewModel* sendPanel_;
    std::unique_ptr<ShareReceiver> shareReceiver_;
    bool isSendFile_ = false;
    bool isSendText_ = false;
    bool isRunning_ = false;
    bool showClearAll_ = false;
    PermissionAnswer pendingPermission_;
};

} // namespace tessaport
