#pragma once

#include "ui/transfer_view_model.hpp"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessaport {

// The transfer screen's footer: Cancel while the transfer runs, Home after it,
// and "Copy to clipboard" for texts.
class TransferFooterViewModel : public TransferViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool showCopyToClipboard READ showCopyToClipboard NOTIFY changed)
    Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
    Q_PROPERTY(QString homeLabel READ homeLabel CONSTANT)
    Q_PROPERTY(QString copyLabel READ copyLabel CONSTANT)

public:
    explicit TransferFooterViewModel(QObject* parent = nullptr);

    bool running() const { return running_; }
    bool showCopyToClipboard() const { return showCopyToClipboard_; }
    QString cancelLabel() const;
    QString homeLabel() const;
    QString copyLabel() const;

    Q_INVOKABLE void cancel();
    // Home and the back action: while a transfer runs it is cancelled and the
    // screen stays (false); afterwards the controller is reset and a new home
    // screen is asked for (true).
    Q_INVOKABLE bool leave();
    // Puts the transfer's text on the clipboard and tells so in a notice.
    Q_INVOKABLE void copyToClipboard();

signals:
    void goHome();
    void noticeRequested(const QString& message);

private:
    void update(KavrelTaskStatus status) override;

    bool running_ = false;
    bool showCopyToClipboard_ = false;
};

} // namespace tessaport
