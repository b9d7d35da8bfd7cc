#include "ui/send_list_view_model.hpp"

#include "ui/transfer_controller.hpp"

namespace tessaport {

SendListViewModel::SendListViewModel(QObject* parent) : QObject(parent)
{
    compute();
    TransferController::instance().addListener(this);
}

SendListViewModel::~SendListViewModel()
{
    TransferController::instance().removeListener(this);
}

void SendListViewModel::compute()
{
    count_ = static_cast<int>(TransferController::instance().sendList().count());
}

void SendListViewModel::onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>&)
{
    const KavrelTaskMode mode = TransferController::instance().mode();
    switch (status) {
    case KavrelTaskStatus::run:
    case KavrelTaskStatus::runOnUpdatedKey:
        if (isSending(mode)) {
            compute();
            emit changed();
        }
        return;
    case KavrelTaskStatus::runOnUpdatedDataList:
    case KavrelTaskStatus::runOnProgress:
        return;
    default:
        compute();
        emit changed();
        return;
    }
}

} // namespace tessaport
