/*
 * Runs an io_context on one worker thread, so posted work is executed one piece at a time and in
 * order. Stopping first lets the work run dry and forces the loop to end only after the grace
 * period.
 */
#include "ui/transfer_core.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace tessaport {

namespace {

// Long enough for a cancelled attempt's closing notice and teardown.
constexpr std::chrono::seconds stopGrace{3};

} // namespace

struct TransferCore::Loop {
    boost::asio::io_context context{1};
    // Keeps run() from returning while nothing is queued; releasing it lets the loop end by
    // itself.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard{
        context.get_executor()};
    std::promise<void> drained;
    std::thread thread;
    bool stopped = false;
};

TransferCore::TransferCore() : loop_(std::make_unique<Loop>())
{
    loop_->thread = std::thread([loop = loop_.get()] {
        loop->context.run();
        loop->drained.set_value();
    });
}

TransferCore::~TransferCore()
{
    stop();
}

boost::asio::any_io_executor TransferCore::executor() const
{
    return loop_->context.get_executor();
}

void TransferCore::post(std::function<void()> work)
{
    if (loop_->stopped) {
        return;
    }
    boost::asio::post(loop_->context, std::move(work));
}

void TransferCore::stop()
{
    if (loop_->stopped) {
        return;
    }
    loop_->stopped = true;
    // A thread's join has no time limit, so the promise set after run() returns provides a wait
    // that has one.
    std::future<void> drained = loop_->drained.get_future();
    loop_->guard.reset();
    if (drained.wait_for(stopGrace) != std::future_status::ready) {
        loop_->context.stop();
    }
    loop_->thread.join();
}

} // namespace tessaport
