#pragma once

#include "transfer/task_model.hpp"
#include "transfer/transfer_engine.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tessaport {

// One transfer as a front end creates it: set the callbacks, run it once,
// then read its code, item list and error. Run and cancel it on one event loop.
class TransferTask {
public:
    virtual ~TransferTask();

    OnCode onCode;
    OnItemList onItemList;
    OnProgress onProgress;
    // Where the other device is found; handed to the engine.
    RendezvousSettings rendezvous;
    // What createEngine produced; stays after the end so the outcome can be read.
    std::shared_ptr<TransferEngine> engine;

    // The task runner: builds the engine and runs it to its result. Never throws.
    virtual boost::asio::awaitable<TaskResult> run();
    // Asks the engine to cancel; nothing happens before the task runs.
    virtual void cancel();

    virtual KavrelTaskMode mode() const { return KavrelTaskMode::none; }
    virtual std::string code() const;
    virtual const ItemSizes& itemSizes() const;
    virtual std::optional<TaskError> error() const;
    // The engine doing the work, also when another task runs it for this one.
    virtual const TransferEngine* runningEngine() const { return engine.get(); }
    // The attribute map the front ends show ("path" per item), if the task has one.
    virtual const ItemAttributes* attributes() const { return nullptr; }

protected:
    // Throws when the engine cannot be built (a folder that cannot be listed...).
    virtual std::shared_ptr<TransferEngine> createEngine() = 0;
    // The error kind reported when createEngine fails.
    virtual TaskError buildFailure() const = 0;

private:
    std::optional<TaskError> buildError_;
};

} // namespace tessaport
