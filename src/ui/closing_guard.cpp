#include "ui/closing_guard.hpp"

#include "ui/transfer_controller.hpp"

namespace tessaport {

ClosingGuard::ClosingGuard(QObject* parent) : QObject(parent)
{
    TransferController::instance().addListener(this);
}

ClosingGuard::~ClosingGuard()
{
    TransferController::instance().removeListener(this);
}

bool ClosingGuard::transferRunning() const
{
    return TransferController::instance().isRunning();
}

void ClosingGuard::onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>&)
{
    if (status != KavrelTaskStatus::runOnProgress) {
        emit changed();
    }
}

void ClosingGuard::cancelTransfer()
{
    TransferController::instance().cancelTask();
}

} // namespace tessaport
