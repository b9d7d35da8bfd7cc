#pragma once

#include "ui/clipboard_suggestion.hpp"
#include "ui/transfer_view_model.hpp"

#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <string>

namespace tessaport {

// The send panel: the add actions, the code with its state line, Cancel and
// Retry, and the clipboard suggestion.
class SendPanelViewModel : public TransferViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen's view model")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)
    Q_PROPERTY(QString addFilesLabel READ addFilesLabel CONSTANT)
    Q_PROPERTY(QString addFolderLabel READ addFolderLabel CONSTANT)
    Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
    Q_PROPERTY(QString retryLabel READ retryLabel CONSTANT)
    Q_PROPERTY(bool keyboardVisible READ keyboardVisible NOTIFY changed)
    Q_PROPERTY(bool showAddFiles READ showAddFiles NOTIFY changed)
    Q_PROPERTY(bool showAddFolder READ showAddFolder NOTIFY changed)
    Q_PROPERTY(bool showCodeSection READ showCodeSection NOTIFY changed)
    Q_PROPERTY(bool showCancel READ showCancel NOTIFY changed)
    Q_PROPERTY(bool showRetry READ showRetry NOTIFY changed)
    Q_PROPERTY(QString codeText READ codeText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // While the code waits for its receiver: the QR code of the web page's
    // address, a string per row, '1' for a dark module; empty when there is none.
    Q_PROPERTY(QStringList qrRows READ qrRows NOTIFY qrRowsChanged)
    // The bar's value out of 100; absent (a moving bar) while the task runs.
    Q_PROPERTY(bool hasProgressValue READ hasProgressValue NOTIFY changed)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(bool showSuggestion READ showSuggestion NOTIFY changed)
    Q_PROPERTY(QString suggestionText READ suggestionText NOTIFY changed)

public:
    std::function<void(std::function<void(bool allowed)>)> askFolderPermission;

    explicit SendPanelViewModel(QObject* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    QString icon() const;
    QString addFilesLabel() const;
    QString addFolderLabel() const;
    QString cancelLabel() const;
    QString retryLabel() const;
    bool keyboardVisible() const { return keyboardVisible_; }
    bool showAddFiles() const { return showAddFiles_; }
    bool showAddFolder() const { return showAddFolder_; }
    bool showCodeSection() const { return showCodeSection_; }
    bool showCancel() const { return showCancel_; }
    bool showRetry() const { return showRetry_; }
    QString codeText() const { return codeText_; }
    QString statusText() const { return statusText_; }
    QStringList qrRows() const { return qrRows_; }
    bool hasProgressValue() const { return progressValue_.has_value(); }
    double progressValue() const { return progressValue_.value_or(0.0); }
    bool showSuggestion() const { return showSuggestion_; }
    QString suggestionText() const { return suggestionText_; }

    void recompute();

    // The picked files, in the picker's order (an empty list is a cancelled picker).
    Q_INVOKABLE void addFiles(const QStringList& paths);
    // "Add Folder": asks for access where needed, then asks for a folder.
    Q_INVOKABLE void requestFolder();
    // The picked folder; its size is summed away from the UI thread.
    Q_INVOKABLE void addFolder(const QString& path);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void acceptSuggestion();
    // The on-screen keyboard was shown or hidden.
    Q_INVOKABLE void setKeyboardVisible(bool visible);

signals:
    // Its own signal: `changed` comes with every status, and the code is drawn only when it changes.
    void qrRowsChanged();
    // Access is there: open the folder picker.
    void folderPickerRequested();
    void noticeRequested(const QString& message);
    // A folder entry has been added (or its listing failed); for whoever waits on it.
    void folderAdded();

private:
    void update(KavrelTaskStatus status) override;
    void checkClipboard();
    void showQrCode(const std::string& text);
    void showPermissionDenied();

    bool keyboardVisible_ = false;
    bool showAddFiles_ = false;
    bool showAddFolder_ = false;
    bool showCodeSection_ = false;
    bool showCancel_ = false;
    bool showRetry_ = false;
    QString codeText_;
    QString statusText_;
    std::string qrText_;
    QStringList qrRows_;
    std::optional<double> progressValue_;
    ClipboardSuggestion clipboardSuggestion_;
    // The clipboard text last handed to the clip file check.
    QString checkedClipboardText_;
    bool showSuggestion_ = false;
    QString suggestionText_;
};

} // namespace tessaport
