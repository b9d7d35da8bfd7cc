#include "connection/rtc/event_poster.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include <mutex>

namespace tessaport {

namespace detail {

struct LoopLiveness {
    std::mutex mutex;
    bool alive = true;
};

} // namespace detail

namespace {

// Lives as long as its execution context. Its shutdown runs before the context
// destroys its queued work, so nothing can be posted into a half-destroyed
// context afterwards.
class LivenessService : public boost::asio::execution_context::service {
public:
    inline static boost::asio::execution_context::id id;

    explicit LivenessService(boost::asio::execution_context& context)
        : boost::asio::execution_context::service(context), liveness_(std::make_shared<detail::LoopLiveness>())
    {
    }

    const std::shared_ptr<detail::LoopLiveness>& liveness() const { return liveness_; }

private:
    void shutdown() override
    {
        std::lock_guard lock(liveness_->mutex);
        liveness_->alive = false;
    }

    std::shared_ptr<detail::LoopLiveness> liveness_;
};

} // namespace

EventPoster::EventPoster(boost::asio::any_io_executor executor) : executor_(std::move(executor))
{
    auto& context = boost::asio::query(executor_, boost::asio::execution::context);
    liveness_ = boost::asio::use_service<LivenessService>(context).liveness();
}

void EventPoster::post(std::function<void()> work) const
{
    std::lock_guard lock(liveness_->mutex);
    if (liveness_->alive) {
        boost::asio::post(executor_, std::move(work));
    }
}

} // namespace tessaport
