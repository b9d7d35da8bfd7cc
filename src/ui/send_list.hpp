#pragma once

#include "transfer/task_model.hpp"

#include <QObject>

#include <cstddef>
#include <optional>
#include <vector>

namespace tessaport {

// The entries the user has chosen to send and not yet handed to a receiver.
// Announces each change before and after it, so a list model over it can
// tell its views in the order they expect.
class SendList : public QObject {
    Q_OBJECT

public:
    void addAll(std::vector<TransferListEntry> entries);
    void clear();
    void removeAt(std::size_t position);
    std::optional<TransferListEntry> entryAt(std::size_t position) const;
    std::size_t count() const { return entries_.size(); }
    const std::vector<TransferListEntry>& entries() const { return entries_; }
    std::vector<TransferItem> transferItems() const;

signals:
    void aboutToInsert(int first, int last);
    void inserted();
    void aboutToRemove(int first, int last);
    void removed();

private:
    std::vector<TransferListEntry> entries_;
};

} // namespace tessaport
