#pragma once

#include "transfer/task_model.hpp"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessaport {

class TransferController;

// A view model drawn from the transfer controller. On each change of the
// transfer's status (and of its progress, for one that shows it) it brings
// itself up to date and then emits `changed`, for as long as it lives.
class TransferViewModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

signals:
    void changed();

protected:
    enum class Follows { status, statusAndProgress };

    explicit TransferViewModel(Follows follows, QObject* parent = nullptr);

    // What the view model holds is brought up to the controller's state; `changed` follows.
    virtual void update(KavrelTaskStatus status);
    static TransferController& controller();
};

} // namespace tessaport
