#include "ui/transfer_list_view_model.hpp"

#include "ui/transfer_controller.hpp"

namespace tessaport {

TransferListViewModel::TransferListViewModel(QObject* parent)
    : QObject(parent), count_(TransferController::instance().itemCount())
{
    TransferController::instance().addListener(this);
}

TransferListViewModel::~TransferListViewModel()
{
    TransferController::instance().removeListener(this);
}

void TransferListViewModel::onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>& itemId)
{
    TransferController& controller = TransferController::instance();
    if (status == KavrelTaskStatus::runOnProgress) {
        follow(itemId);
    } else if (status == KavrelTaskStatus::doneOnSuccess && count_ > 0) {
        const auto& entries = controller.progress().entries;
        const auto last = static_cast<std::size_t>(count_) - 1;
        if (last < entries.size()) {
            follow(entries[last].first);
        }
    }
}

void TransferListViewModel::follow(const std::optional<std::string>& itemId)
{
    if (!itemId || itemId == currentItemId_) {
        return;
    }
    currentItemId_ = itemId;
    emit followRequested(TransferController::instance().indexOfItem(*itemId));
}

} // namespace tessaport
