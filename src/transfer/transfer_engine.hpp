#pragma once

#include "transfer/attempt.hpp"
#include "transfer/task_model.hpp"
#include "wire/data_channel_command.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tessaport {

class DataChannelLink;

// The side of a task that speaks to the peer over one open link: the commands
// both ends share and one attempt's life; SendEngine and ReceiveEngine add
// their own part of the exchange. It knows nothing of how the link was made
// (TransferRunner does). Everything runs on the loop of the coroutine that
// awaits runOver().
class TransferEngine : public std::enable_shared_from_this<TransferEngine> {
public:
    using Prepare = std::function<void(const std::shared_ptr<Attempt>& attempt)>;

    virtual ~TransferEngine();

    // Runs one attempt over `link` to its outcome; the link's events reach
    // this engine until the attempt has closed. `prepare` gets the attempt
    // before it runs, for the set-up steps that belong to it and its close.
    // Taken by value: the coroutine may outlive the caller's temporaries.
    boost::asio::awaitable<AttemptOutcome> runOver(DataChannelLink& link, Prepare prepare = {});
    // Ends the current attempt with `cancelled`; call it on the engine's loop.
    void cancel();
    // Lets go of what the last attempt left (queues that belong to its loop).
    virtual void stop();

    // An outcome decided before any connection (a send list with a size that cannot be announced).
    virtual std::optional<AttemptOutcome> outcomeBeforeConnecting() const { return std::nullopt; }
    const ItemSizes& itemSizes() const { return itemSizes_; }
    const ItemAttributes& itemAttributes() const { return itemAttributes_; }

    // The error kind when an exception escapes the engine's own work.
    virtual TaskError unexpectedFailure() const = 0;

    // While an item runs, nothing from the peer for `limit`, and no answer when asked
    // whether it is there, ends the attempt as disconnected after `onStalled`.
    void watchForStalls(std::chrono::milliseconds limit, std::function<void()> onStalled);

protected:
    TransferEngine() = default;

    virtual void onOpen() = 0;
    // Both engines handle the common commands here first, then their own.
    virtual void onRecvCommand(const DataChannelCommand& command);
    virtual void onBinary(Bytes bytes) = 0;

    // This side ends the attempt itself: the notice to the peer, then the close after its delay.
    void finishWith(TaskResult result);
    // This side fails the attempt and tells the peer.
    void failWith(TaskError kind, std::string_view why);
    // Ends the attempt without a notice.
    void finish(TaskResult result, std::chrono::milliseconds delay);
    void fail(TaskError kind, std::string_view why);
    // Starts a coroutine that belongs to the current attempt.
    void spawn(boost::asio::awaitable<void> work);
    // Between the start of an attempt and the decision of its outcome.
    bool running() const { return running_; }

    // Held over the work of one item, whose end depends on the peer: the stall watch runs meanwhile.
    class ItemRun {
    public:
        explicit ItemRun(TransferEngine& engine);
        ~ItemRun();
        ItemRun(const ItemRun&) = delete;
        ItemRun& operator=(const ItemRun&) = delete;

    private:
        TransferEngine& engine_;
    };

    // Runs one of the item functions; a failure is logged and gives false.
    static bool succeeds(std::string_view what, const std::function<void()>& step);

    // Only valid while an attempt runs.
    DataChannelLink& link();
    boost::asio::any_io_executor executor() const { return executor_; }

    ItemSizes itemSizes_;
    ItemAttributes itemAttributes_;

private:
    // The notice that tells the peer how this side ends.
    boost::asio::awaitable<void> notice(TaskResult result);
    // Runs the engine's handler of a channel event; a throwing handler fails the attempt.
    void handleEvent(std::string_view what, const std::function<void()>& handler);
    boost::asio::awaitable<void> watchStalls();

    boost::asio::any_io_executor executor_;
    std::shared_ptr<Attempt> attempt_;
    DataChannelLink* link_ = nullptr;
    bool running_ = false;
    std::chrono::milliseconds stallLimit_{0}; // 0: not watched
    std::function<void()> onStalled_;
    bool itemRunning_ = false;
    std::chrono::steady_clock::time_point lastHeard_;
};

} // namespace tessaport
