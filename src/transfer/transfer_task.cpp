#include "transfer/transfer_task.hpp"

#include "common/debug_log.hpp"

namespace tessaport {

TransferTask::~TransferTask() = default;

boost::asio::awaitable<TaskResult> TransferTask::run()
{
    std::shared_ptr<TransferEngine> made;
    try {
        made = createEngine();
    } catch (const std::exception& failure) {
        debugLog(std::string("cannot prepare the transfer: ") + failure.what());
        buildError_ = buildFailure();
        co_return TaskResult::failed;
    }
    if (!made) {
        co_return TaskResult::failed;
    }
    // The engine keeps callbacks of its own (the file tasks' list reporters).
    if (!made->onCode) made->onCode = onCode;
    if (!made->onItemList) made->onItemList = onItemList;
    if (!made->onProgress) made->onProgress = onProgress;
    made->rendezvous = rendezvous;
    engine = made;
    co_return co_await made->run();
}

void TransferTask::cancel()
{
    if (engine) {
        engine->cancel();
    }
}

std::string TransferTask::code() const
{
    return engine ? engine->code : std::string();
}

const ItemSizes& TransferTask::itemSizes() const
{
    static const ItemSizes none;
    return engine ? engine->itemSizes : none;
}

std::optional<TaskError> TransferTask::error() const
{
    return engine ? engine->error : buildError_;
}

} // namespace tessaport
