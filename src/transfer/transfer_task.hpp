#pragma once

#include "connection/rendezvous_settings.hpp"
#include "transfer/task_model.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tessaport {

class TransferEngine;
class TransferRunner;

// One transfer as a front end creates it: set the callbacks, run it once,
// then read its code, item list and error. Run and cancel it on one event loop.
class TransferTask {
public:
    virtual ~TransferTask();

    OnCode onCode;
    OnCheck onCheck;
    OnItemList onItemList;
    OnProgress onProgress;
    OnNotice onNotice;
    // Where the other device is found; handed to the runner.
    RendezvousSettings rendezvous;
    ConnectionLimits limits;

    // Builds the engine and runs it in its attempts to the result. Never throws.
    virtual boost::asio::awaitable<TaskResult> run();
    // Asks the runner to cancel; nothing happens before the task runs.
    virtual void cancel();

    virtual KavrelTaskMode mode() const { return KavrelTaskMode::none; }
    virtual std::string code() const;
    virtual const ItemSizes& itemSizes() const;
    virtual std::optional<TaskError> error() const;
    // What runs the attempts, also when another task runs them for this one;
    // it stays after the end so the outcome can be read.
    virtual const TransferRunner* runner() const { return runner_.get(); }
    // Where the front ends show item `id` to be: the file it is read from, or where it landed.
    virtual std::optional<std::string> shownPath(const std::string& id) const
    {
        (void)id;
        return std::nullopt;
    }

protected:
    // Throws when the engine cannot be built (a folder that cannot be listed...).
    // The engine reports to the task's onItemList and onProgress unless it has its own.
    virtual std::shared_ptr<TransferEngine> createEngine() = 0;
    // The error kind reported when createEngine fails.
    virtual TaskError buildFailure() const = 0;
    // The code to join; empty for a sender.
    virtual std::string joinCode() const { return {}; }

private:
    std::shared_ptr<TransferRunner> runner_;
    std::optional<TaskError> buildError_;
};

} // namespace tessaport
