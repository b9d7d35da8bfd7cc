#pragma once

#include "ui/transfer_view_model.hpp"

#include <QtQml/qqmlregistration.h>

namespace tessaport {

// Lets the window ask before it closes over a running transfer, as the back
// action does.
class ClosingGuard : public TransferViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool transferRunning READ transferRunning NOTIFY changed)

public:
    explicit ClosingGuard(QObject* parent = nullptr);

    bool transferRunning() const;

    // "Yes" to closing anyway: the transfer is cancelled first.
    Q_INVOKABLE void cancelTransfer();
};

} // namespace tessaport
