/*
 * Batches progress by item: a report is stored, then either delivered at once or left for a timer
 * at the end of the frame. One timer serves all reports that arrive while it is pending.
 */
#include "ui/progress_coalescer.hpp"

#include <utility>

namespace tessaport {

ProgressCoalescer::ProgressCoalescer(const boost::asio::any_io_executor& executor, Deliver deliver)
    : timer_(executor), deliver_(std::move(deliver))
{
}

void ProgressCoalescer::report(ItemProgress progress)
{
    if (auto found = pendingIndex_.find(progress.id); found != pendingIndex_.end()) {
        pending_[found->second] = std::move(progress);
    } else {
        // Comes before the push, while size() is still the new report's place and its id has not
        // been moved away.
        pendingIndex_.emplace(progress.id, pending_.size());
        pending_.push_back(std::move(progress));
    }
    schedule();
}

void ProgressCoalescer::schedule()
{
    if (scheduled_) {
        return;
    }
    // The first report after a quiet frame is shown at once; those that follow
    // it within the frame wait for its end.
    if (std::chrono::steady_clock::now() >= lastDelivery_ + frame) {
        flush();
        return;
    }
    scheduled_ = true;
    // After a delivery at 100 ms, a report at 105 ms waits until 116 ms.
    timer_.expires_at(lastDelivery_ + frame);
    // The weak pointer lets the object go while a wait is pending.
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code&) {
        if (auto self = weak.lock()) {
            self->scheduled_ = false;
            self->flush();
        }
    });
}

void ProgressCoalescer::flush()
{
    if (pending_.empty()) {
        return;
    }
    lastDelivery_ = std::chrono::steady_clock::now();
    // Index and list are emptied together before deliver_ runs, as the index holds places in the
    // list.
    pendingIndex_.clear();
    deliver_(std::exchange(pending_, {}));
}

} // namespace tessaport
