#pragma once

#include "ui/transfer_view_model.hpp"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessaport {

// The receive panel: the six-box code field that starts a receive at the
// sixth character, the "Preparing..." row and the hint after a failure.
class ReceivePanelViewModel : public TransferViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)
    Q_PROPERTY(QString addPermissionLabel READ addPermissionLabel CONSTANT)
    Q_PROPERTY(QString preparingLabel READ preparingLabel CONSTANT)
    Q_PROPERTY(int codeLength READ codeLength CONSTANT)
    Q_PROPERTY(bool panelVisible READ panelVisible NOTIFY changed)
    Q_PROPERTY(bool isReceiveMode READ isReceiveMode NOTIFY changed)
    Q_PROPERTY(bool fieldEnabled READ fieldEnabled NOTIFY changed)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool showAddPermission READ showAddPermission NOTIFY changed)
    // Changes whenever the code field is to start over empty.
    Q_PROPERTY(int fieldGeneration READ fieldGeneration NOTIFY changed)

public:
    explicit ReceivePanelViewModel(QObject* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    QString icon() const;
    QString addPermissionLabel() const;
    QString preparingLabel() const;
    int codeLength() const;
    bool panelVisible() const { return panelVisible_; }
    bool isReceiveMode() const { return isReceiveMode_; }
    bool fieldEnabled() const { return fieldEnabled_; }
    bool isRunning() const { return isRunning_; }
    QString errorText() const { return errorText_; }
    bool showAddPermission() const { return !permissionGranted_; }
    int fieldGeneration() const { return fieldGeneration_; }

    // The field's text changed; the sixth character starts the receive.
    Q_INVOKABLE void codeEdited(const QString& code);
    // A paste into the field is always let through; the offered text is logged.
    Q_INVOKABLE void allowPaste();
    Q_INVOKABLE void checkPermission();

signals:
    void shakeRequested();
    // The field reached its full length: close the on-screen keyboard.
    void codeComplete();

private:
    void update(KavrelTaskStatus status) override;
    void compute();
    void newField();

    bool panelVisible_ = true;
    bool isReceiveMode_ = false;
    bool fieldEnabled_ = false;
    bool isRunning_ = false;
    QString errorText_;
    bool permissionGranted_;
    int fieldGeneration_ = 0;
};

} // namespace tessaport
