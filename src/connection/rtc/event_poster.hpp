#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace tessaport {

namespace detail {
struct LoopLiveness;
}

// Carries work from the WebRTC stack's threads onto one event loop. Once that
// loop's context has shut down, further work is dropped instead of being
// queued on a destroyed context. Copies may be used from any thread.
class EventPoster {
public:
    explicit EventPoster(boost::asio::any_io_executor executor);

    const boost::asio::any_io_executor& executor() const { return executor_; }
    void post(std::function<void()> work) const;

private:
    boost::asio::any_io_executor executor_;
    std::shared_ptr<detail::LoopLiveness> liveness_;
};

} // namespace tessaport
