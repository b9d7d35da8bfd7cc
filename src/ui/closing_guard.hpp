#pragma once

#include "ui/status_listener.hpp"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessaport {

// Lets the window ask before it closes over a running transfer, as the back
// action does.
class ClosingGuard : public QObject, public StatusListener {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool transferRunning READ transferRunning NOTIFY changed)

public:
    explicit ClosingGuard(QObject* parent = nullptr);
    ~ClosingGuard() override;

    bool transferRunning() const;
    void onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>& itemId) override;

    // "Yes" to closing anyway: the transfer is cancelled first.
    Q_INVOKABLE void cancelTransfer();

signals:
    void changed();
};

} // namespace tessaport
