#pragma once

#include "connection/rendezvous_settings.hpp"
#include "transfer/task_model.hpp"
#include "wire/data_channel_command.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaport {

class DataChannelLink;
class LocalRendezvous;

// The per-connection side of a task: runs up to six connection attempts, each
// asking the API service, signaling, and moving items over one data channel.
// Everything runs on the event loop of the coroutine that awaits run().
class TransferEngine : public std::enable_shared_from_this<TransferEngine> {
public:
    static constexpr int maxAttempts = 6;

    virtual ~TransferEngine();

    // Runs the engine once, to its result. Never throws.
    boost::asio::awaitable<TaskResult> run();
    // Ends the transfer with `cancelled`; call it on the engine's event loop.
    void cancel();

    OnCode onCode;
    OnItemList onItemList;
    OnProgress onProgress;

    // Set before run(): where the other device is found.
    RendezvousSettings rendezvous;
    // A sender's own rendezvous as other machines reach it, known before onCode.
    std::vector<std::string> ownEndpointUrls;
    // With error wrongKey: the local network could not be searched.
    bool networkUnsearched = false;
    std::string code;
    ItemSizes itemSizes;
    ItemAttributes itemAttributes;
    std::optional<TaskError> error;
    std::string deviceId;
    std::string accessToken;
    bool running = false;
    const bool joinWithCode;

protected:
    explicit TransferEngine(bool joinWithCode);

    // A result decided before any connection (a send list with a negative size).
    virtual std::optional<TaskResult> resultBeforeConnecting() { return std::nullopt; }
    // The error kind when an exception escapes the engine's own work.
    virtual TaskError unexpectedFailure() const = 0;
    virtual void onOpen() = 0;
    // Both engines handle the common commands here first, then their own.
    virtual void onRecvCommand(const DataChannelCommand& command);
    virtual void onBinary(Bytes bytes) = 0;
    // Sets running to false; engines also close their queues.
    virtual void stop();

    // This side ends the task itself: the notice, then finish after its delay.
    boost::asio::awaitable<void> finishWith(TaskResult result);
    void finish(TaskResult result, std::chrono::milliseconds delay);

    // Runs one of the item functions; a failure is logged and gives false.
    static bool succeeds(std::string_view what, const std::function<void()>& step);

    // Only valid while an attempt runs (from onOpen to its teardown).
    DataChannelLink& link();
    boost::asio::any_io_executor executor() const { return executor_; }
    // Starts a coroutine that belongs to the current attempt: the attempt ends
    // only after it has returned.
    void spawnInAttempt(boost::asio::awaitable<void> work);
    // Closes the signaling channel when it is a WebSocket one (no longer needed
    // once the data channel is open).
    void closeWebSocketSignaling();

private:
    struct Attempt;

    boost::asio::awaitable<TaskResult> runAttempt();
    boost::asio::awaitable<void> connect(std::shared_ptr<Attempt> attempt);
    // The connect steps failed: `failed`, and a kind that starts no retry.
    void failSetUp();
    // Runs one coroutine of the attempt; whatever escapes it ends the attempt.
    static boost::asio::awaitable<void> tracked(std::shared_ptr<TransferEngine> self,
                                                std::shared_ptr<Attempt> attempt, boost::asio::awaitable<void> work);
    boost::asio::awaitable<void> failUnexpectedly(std::shared_ptr<Attempt> attempt, std::string_view where,
                                                  std::exception_ptr failure);
    // Runs the engine's handler of a channel event; a throwing handler ends the attempt.
    void handleEvent(const std::shared_ptr<Attempt>& attempt, std::string_view what,
                     const std::function<void()>& handler);
    void scheduleClose(std::shared_ptr<Attempt> attempt, TaskResult result, std::chrono::milliseconds delay);
    void close(const std::shared_ptr<Attempt>& attempt, TaskResult result);
    void onChannelLost(const std::shared_ptr<Attempt>& attempt);
    void onSendFailed(const std::shared_ptr<Attempt>& attempt);

    boost::asio::any_io_executor executor_;
    // Lives from the first attempt to the end of run().
    std::unique_ptr<LocalRendezvous> ownRendezvous_;
    std::shared_ptr<Attempt> attempt_;
    bool cancelRequested_ = false;
};

} // namespace tessaport
