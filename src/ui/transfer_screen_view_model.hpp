#pragma once

#include "ui/status_listener.hpp"

#include <QObject>
#include <QString>

namespace tessaport {

// The transfer screen's summary: title, counts, and Cancel or Home.
class TransferScreenViewModel : public QObject, public StatusListener {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool showFileCount READ showFileCount NOTIFY changed)
    Q_PROPERTY(QString fileCountText READ fileCountText NOTIFY changed)
    Q_PROPERTY(QString bytesText READ bytesText NOTIFY changed)
    Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
    Q_PROPERTY(QString homeLabel READ homeLabel CONSTANT)

public:
    explicit TransferScreenViewModel(QObject* parent = nullptr);
    ~TransferScreenViewModel() override;

    QString title() const { return title_; }
    bool running() const { return running_; }
    bool showFileCount() const { return showFileCount_; }
    QString fileCountText() const { return fileCountText_; }
    QString bytesText() const { return bytesText_; }
    QString cancelLabel() const;
    QString homeLabel() const;

    void onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>& itemId) override;

    Q_INVOKABLE void cancel();
    // Leaves the screen: true after resetting a finished transfer; while one
    // runs it is cancelled instead and the screen stays (false).
    Q_INVOKABLE bool leave();

signals:
    void changed();

private:
    void compute();

    QString title_;
    bool running_ = false;
    bool showFileCount_ = false;
    QString fileCountText_;
    QString bytesText_;
};

} // namespace tessaport
