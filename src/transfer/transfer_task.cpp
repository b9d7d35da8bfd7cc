/*
 * Builds the engine only when run() starts, then hands it to a runner that makes the attempts.
 * Until that runner exists, cancel() does nothing and the accessors give empty values or the
 * stored build error. Afterwards they forward to the runner, even once run() has ended.
 */
#include "transfer/transfer_task.hpp"

#include "common/debug_log.hpp"
#include "transfer/transfer_engine.hpp"
#include "transfer/transfer_runner.hpp"

namespace tessaport {

TransferTask::~TransferTask() = default;

boost::asio::awaitable<TaskResult> TransferTask::run()
{
    std::shared_ptr<TransferEngine> engine;
    try {
        engine = createEngine();
    } catch (const std::exception& failure) {
        debugLog(std::string("cannot prepare the transfer: ") + failure.what());
        buildError_ = buildFailure();
        co_return TaskResult::failed;
    }
    if (!engine) {
        // Leaves buildError_ untouched, so unlike a throwing createEngine this failure adds no
        // error kind.
        co_return TaskResult::failed;
    }
    runner_ = std::make_shared<TransferRunner>(
        std::move(engine), TransferRunner::Config{.rendezvous = rendezvous, .code = joinCode(), .limits = limits},
        onCode, onCheck, onNotice);
    co_return co_await runner_->run();
}

void TransferTask::cancel()
{
    if (runner_) {
        runner_->cancel();
    }
}

std::string TransferTask::code() const
{
    return runner_ ? runner_->code() : std::string();
}

const ItemSizes& TransferTask::itemSizes() const
{
    // Static because a reference is returned, which must outlive this call.
    static const ItemSizes none;
    return runner_ ? runner_->engine().itemSizes() : none;
}

std::optional<TaskError> TransferTask::error() const
{
    return runner_ ? runner_->error() : buildError_;
}

} // namespace tessaport
