/*
 * Passes both the running check and the cancel on to the transfer controller, keeping no copy of
 * the state.
 */
#include "ui/closing_guard.hpp"

#include "ui/transfer_controller.hpp"

namespace tessaport {

ClosingGuard::ClosingGuard(QObject* parent) : TransferViewModel(Follows::status, parent)
{
}

bool ClosingGuard::transferRunning() const
{
    return controller().isRunning();
}

void ClosingGuard::cancelTransfer()
{
    controller().cancelTask();
}

} // namespace tessaport
