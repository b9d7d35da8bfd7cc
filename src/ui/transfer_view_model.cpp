/*
 * Ties a view model to the shared transfer controller: each signal it follows first runs the
 * virtual update and then emits changed, so bindings that read again on changed find the new
 * values.
 */
#include "ui/transfer_view_model.hpp"

#include "ui/transfer_controller.hpp"

namespace tessaport {

TransferViewModel::TransferViewModel(Follows follows, QObject* parent) : QObject(parent)
{
    TransferController& transfer = controller();
    // Connecting runs no update, so a derived class fills in its own starting values; a virtual
    // call made from this constructor would not reach its override.
    connect(&transfer, &TransferController::statusChanged, this, [this](KavrelTaskStatus status) {
        update(status);
        emit changed();
    });
    if (follows == Follows::statusAndProgress) {
        connect(&transfer, &TransferController::progressed, this, [this] {
            update(KavrelTaskStatus::runOnProgress);
            emit changed();
        });
    }
}

void TransferViewModel::update(KavrelTaskStatus)
{
}

TransferController& TransferViewModel::controller()
{
    return TransferController::instance();
}

} // namespace tessaport
