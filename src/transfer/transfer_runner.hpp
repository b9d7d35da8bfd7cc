#pragma once

#include "connection/rendezvous_settings.hpp"
#include "transfer/task_model.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {

class Attempt;
class DataChannelLink;
class LocalRendezvous;
class NetworkWatch;
struct NetworkChange;
class TransferEngine;
class WakeSignal;

// Runs an engine in up to six attempts. Each attempt asks the API service
// for the code, meets the peer over signaling and yields one data-channel
// link; the engine runs over it to the attempt's outcome. An attempt that
// ends disconnected is followed by another; so is one that found the network
// away once the rendezvous had answered, after a back-off and for a limited
// time. Everything runs on the loop of the coroutine that awaits run().
class TransferRunner : public std::enable_shared_from_this<TransferRunner> {
public:
    static constexpr int maxAttempts = 6;

    struct Config {
        // Where the other device is found.
        RendezvousSettings rendezvous;
        // The code to join; empty: ask for a new one (the sender).
        std::string code;
        ConnectionLimits limits;
    };

    TransferRunner(std::shared_ptr<TransferEngine> engine, Config config, OnCode onCode, OnCheck onCheck = {},
                   OnNotice onNotice = {});
    ~TransferRunner();
    TransferRunner(const TransferRunner&) = delete;
    TransferRunner& operator=(const TransferRunner&) = delete;

    // Runs the attempts once, to the result. Never throws.
    boost::asio::awaitable<TaskResult> run();
    // Ends the transfer with `cancelled`; call it on the runner's loop.
    void cancel();

    const TransferEngine& engine() const { return *engine_; }
    // The code of the transfer: the joined one, or the one the API service gave.
    const std::string& code() const { return code_; }
    // The error of the latest attempt that ended with one.
    std::optional<TaskError> error() const { return error_; }
    // A sender's own rendezvous as other machines reach it, known before onCode.
    const std::vector<std::string>& ownEndpointUrls() const { return ownEndpointUrls_; }
    // With error wrongKey: the local network could not be searched.
    bool networkUnsearched() const { return networkUnsearched_; }

private:
    struct SetUp;
    struct Current;

    // The set-up steps of one attempt, up to the link that awaits its channel.
    boost::asio::awaitable<void> connect(std::shared_ptr<Attempt> attempt, std::shared_ptr<SetUp> setUp,
                                         DataChannelLink* link);
    void prepare(const std::shared_ptr<Attempt>& attempt, const std::shared_ptr<SetUp>& setUp, DataChannelLink& link);
    bool joining() const { return !config_.code.empty(); }
    // What the own rendezvous asks about the receiver, answered on our loop.
    void watchReceivers();
    void checkReceiver();
    void dropReplacedReceiver();
    void leaveChangedNetwork(const NetworkChange& change);
    // Waits before the next try while the network is away; false once the limit has
    // passed or the transfer was cancelled.
    boost::asio::awaitable<bool> waitForNetwork();

    std::shared_ptr<TransferEngine> engine_;
    const Config config_;
    const OnCode onCode_;
    const OnCheck onCheck_;
    const OnNotice onNotice_;
    boost::asio::any_io_executor executor_;
    // Lives from the first attempt to the end of run().
    std::unique_ptr<LocalRendezvous> ownRendezvous_;
    std::unique_ptr<Current> current_;
    std::unique_ptr<NetworkWatch> networkWatch_;
    std::string code_;
    std::string deviceId_;
    std::string accessToken_;
    std::optional<TaskError> error_;
    std::vector<std::string> ownEndpointUrls_;
    bool networkUnsearched_ = false;
    bool cancelRequested_ = false;
    // The rendezvous has answered once: a network away later is waited for.
    bool reachedOnce_ = false;
    bool networkAway_ = false; // in the current attempt
    std::optional<std::chrono::steady_clock::time_point> networkAwaySince_;
    std::chrono::milliseconds networkBackOff_{0};
    std::unique_ptr<WakeSignal> cancelled_;
};

} // namespace tessaport
