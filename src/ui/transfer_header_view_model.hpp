#pragma once

#include "ui/transfer_view_model.hpp"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessaport {

// The transfer screen's header: the title by mode and the overall counts.
class TransferHeaderViewModel : public TransferViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool showFileCount READ showFileCount NOTIFY changed)
    Q_PROPERTY(QString fileCountText READ fileCountText NOTIFY changed)
    Q_PROPERTY(QString bytesText READ bytesText NOTIFY changed)
    Q_PROPERTY(QString checkText READ checkText NOTIFY changed)

public:
    explicit TransferHeaderViewModel(QObject* parent = nullptr);

    bool running() const { return running_; }
    QString title() const { return title_; }
    bool showFileCount() const { return showFileCount_; }
    QString fileCountText() const { return fileCountText_; }
    QString bytesText() const { return bytesText_; }
    // "Check: 1234 5678" once the peer has proved the code; empty before.
    QString checkText() const { return checkText_; }

    // The header row was tapped: a running transfer is cancelled (the screen
    // stays); a finished one is forgotten and the screen closes.
    Q_INVOKABLE void tap();

signals:
    void closeScreen();

private:
    void update(KavrelTaskStatus status) override;

    bool running_ = false;
    QString title_;
    bool showFileCount_ = false;
    QString fileCountText_;
    QString bytesText_;
    QString checkText_;
};

} // namespace tessaport
