#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace tessaport {

// The transfer core's own event loop on one worker thread. Tasks are created
// anywhere but run, cancelled, changed and destroyed only on this loop.
class TransferCore {
public:
    TransferCore();
    ~TransferCore();
    TransferCore(const TransferCore&) = delete;
    TransferCore& operator=(const TransferCore&) = delete;

    boost::asio::any_io_executor executor() const;
    // Runs `work` on the loop; the function object is also destroyed there.
    void post(std::function<void()> work);
    // Lets pending work end (up to a short grace period), then stops the loop and
    // joins the thread. Work posted afterwards is dropped.
    void stop();

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

} // namespace tessaport
