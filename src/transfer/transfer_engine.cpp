#include "transfer/transfer_engine.hpp"

#include "connection/api_client.hpp"
#include "connection/data_channel_link.hpp"
#include "common/debug_log.hpp"
#include "connection/device_identity.hpp"
#include "connection/local_rendezvous.hpp"
#include "connection/peer_link.hpp"
#include "connection/rendezvous_factory.hpp"
#include "connection/signaling_transport.hpp"
#include "common/wake_signal.hpp"
#include "transfer/protocol.hpp"
#include "wire/api_paths.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <utility>

namespace tessaport {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct TransferEngine::Attempt {
    explicit Attempt(const asio::any_io_executor& executor) : ended(executor), taskEnded(executor) {}

    std::optional<TaskResult> result; // fixed by the first teardown
    WakeSignal ended;
    bool finishing = false; // a finish has been scheduled; later ones change nothing
    bool closed = false;    // the teardown has run
    bool connecting = false; // the connect steps are under way
    int liveTasks = 0;
    WakeSignal taskEnded;
    bool channelOpen = false;
    std::unique_ptr<ApiClient> api;
    std::shared_ptr<SignalingTransport> signaling;
    std::shared_ptr<PeerLink> peerLink;
    std::unique_ptr<DataChannelLink> link;
};

namespace {

std::string_view noticeFor(TaskResult result)
{
    switch (result) {
    case TaskResult::success:
        return commandFinished;
    case TaskResult::cancelled:
        return commandCancel;
    default:
        return commandError;
    }
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds delay)
{
    if (delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

} // namespace

TransferEngine::TransferEngine(bool joinWithCode) : joinWithCode(joinWithCode) {}

TransferEngine::~TransferEngine() = default;

asio::awaitable<TaskResult> TransferEngine::run()
{
    executor_ = co_await asio::this_coro::executor;
    auto self = shared_from_this();
    if (auto decided = resultBeforeConnecting()) {
        co_return *decided;
    }
    try {
        deviceId = deviceIdentity().value_or("");
    } catch (const std::exception& failure) {
        debugLog(std::string("device identity failed: ") + failure.what());
        co_return TaskResult::failed;
    }
    if (!joinWithCode && rendezvous.servesOwnRendezvous()) {
        try {
            ownRendezvous_ = std::make_unique<LocalRendezvous>(rendezvous);
            ownEndpointUrls = ownRendezvous_->interfaceUrls();
        } catch (const std::exception& failure) {
            // The tasks of this process can still pair.
            debugLog(std::string("no own rendezvous: ") + failure.what());
        }
    }
    TaskResult result = TaskResult::failed;
    std::exception_ptr failure;
    try {
        for (int attempt = 0; attempt < maxAttempts; ++attempt) {
            result = co_await runAttempt();
            if (result != TaskResult::failed || error != TaskError::disconnected) {
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        debugLog("transfer failed: " + exceptionText(failure));
        if (auto attempt = std::exchange(attempt_, nullptr)) {
            close(attempt, TaskResult::failed);
        }
        error = unexpectedFailure();
        result = TaskResult::failed;
    }
    // Whatever ended the run, the engines' queues go with it.
    stop();
    ownRendezvous_.reset();
    co_return result;
}

asio::awaitable<TaskResult> TransferEngine::runAttempt()
{
    auto attempt = std::make_shared<Attempt>(executor_);
    std::weak_ptr<Attempt> weak = attempt;
    // Events of this attempt's channel reach the engine only while this attempt is current.
    auto current = [this, weak]() -> std::shared_ptr<Attempt> {
        auto locked = weak.lock();
        return locked && locked == attempt_ ? locked : nullptr;
    };
    // What the engine does with an event of the channel runs on the loop's own
    // stack: a fault there ends the attempt instead of leaving it.
    attempt->link = std::make_unique<DataChannelLink>(executor_, DataChannelLink::Events{
        .onOpen = [this, current] {
            auto a = current();
            if (!a) return;
            a->channelOpen = true;
            if (running) handleEvent(a, "onOpen", [this] { onOpen(); });
        },
        .onClosed = [this, current] {
            if (auto a = current()) onChannelLost(a);
        },
        .onRecvCommand = [this, current](const DataChannelCommand& command) {
            if (auto a = current()) handleEvent(a, "onRecvCommand", [&] { onRecvCommand(command); });
        },
        .onBinary = [this, current](Bytes bytes) {
            if (auto a = current()) handleEvent(a, "onBinary", [&] { onBinary(std::move(bytes)); });
        },
        .onSendFailed = [this, current](const std::string&) {
            if (auto a = current()) onSendFailed(a);
        },
    });
    attempt_ = attempt;
    running = true;
    if (cancelRequested_) {
        finish(TaskResult::cancelled, 0ms);
    } else {
        attempt->connecting = true;
        spawnInAttempt(connect(attempt));
    }
    while (!attempt->result) {
        co_await attempt->ended.waitFor(24h);
    }
    // The attempt's loops and timers stop before the next attempt may start.
    // A cancel has no next attempt: it does not wait for connect steps that
    // may still wait on a server; they close what they set up when they return.
    auto unfinished = [&] {
        const bool connectLeftBehind = attempt->connecting && attempt->result == TaskResult::cancelled;
        return attempt->liveTasks - (connectLeftBehind ? 1 : 0);
    };
    while (unfinished() > 0) {
        co_await attempt->taskEnded.waitFor(24h);
    }
    attempt_.reset();
    co_return *attempt->result;
}

asio::awaitable<void> TransferEngine::connect(std::shared_ptr<Attempt> attempt)
{
    struct ConnectingFlag {
        Attempt& attempt;
        ~ConnectingFlag() { attempt.connecting = false; }
    } connectingUntilReturn{*attempt};
    try {
        attempt->api = makeApiClient(rendezvous, accessToken, ownRendezvous_.get());
        const std::string path = joinWithCode ? joinPath(code) : std::string(keyPath);
        std::vector<std::pair<std::string, std::string>> query;
        if (!deviceId.empty()) {
            query.emplace_back(deviceQuery, deviceId);
        }
        query.emplace_back(systemQuery, operatingSystemName());
        std::string queryText;
        for (const auto& [name, value] : query) {
            queryText += (queryText.empty() ? "" : "&") + name + "=" + value;
        }
        // The code is a secret: whoever reads it can join the transfer.
        debugLog("Request api: " + (joinWithCode ? std::string(keyPath) + "/******" : path) + ", " + queryText);

        ApiAnswer reply;
        try {
            reply = co_await attempt->api->get(path, query);
        } catch (const std::exception&) {
            if (!attempt->finishing) error = TaskError::connectServer;
            throw;
        }
        if (attempt->finishing) {
            co_return;
        }
        if (reply.kind == AnswerKind::unknownCode) {
            error = TaskError::wrongKey;
            networkUnsearched = attempt->api->networkUnsearched();
            throw std::runtime_error("wrong key");
        }
        if (reply.kind == AnswerKind::unusable) {
            throw std::runtime_error("unusable answer from the API service");
        }
        RendezvousAnswer& answer = reply.answer;
        code = answer.code;
        accessToken = answer.accessToken;
        debugLog("From api server: " + answerLogText(answer));
        if (ownRendezvous_) {
            ownRendezvous_->publish(code);
        }
        if (onCode) {
            onCode(code);
        }

        // Kept here too: the teardown forgets the attempt's transport.
        auto signaling = makeSignalingTransport(executor_, answer.signalServer);
        attempt->signaling = signaling;
        auto peerLink = std::make_shared<PeerLink>(signaling, code);
        std::weak_ptr<Attempt> weak = attempt;
        peerLink->onChannel = [weak](std::shared_ptr<DataChannel> channel) {
            if (auto a = weak.lock(); a && !a->closed) a->link->attach(std::move(channel));
        };
        peerLink->onConnectionState = [this, weak](PeerConnectionState state) {
            // A vanished peer never closes the data channel; only the peer
            // connection's state shows it.
            auto a = weak.lock();
            if (a && a == attempt_ && (state == PeerConnectionState::failed || state == PeerConnectionState::closed)) {
                onChannelLost(a);
            }
        };
        attempt->peerLink = peerLink;
        // Without signaling, or with an offer or answer that failed, no peer
        // can be met: the attempt ends. Once the channel is open nothing needs them.
        auto setUpFailed = [this, weak] {
            auto a = weak.lock();
            if (a && a == attempt_ && !a->channelOpen && !a->finishing) {
                failSetUp();
            }
        };
        signaling->onFailure = setUpFailed;
        peerLink->onFailure = setUpFailed;
        try {
            co_await signaling->connect();
        } catch (const std::exception&) {
            if (!attempt->finishing) error = TaskError::connectServer;
            throw;
        }
        if (attempt->closed) {
            // Cancelled while connecting: the teardown has already run.
            signaling->close();
            peerLink->close();
            co_return;
        }
        co_await peerLink->start(std::move(answer.iceServers), answer.initiator);
        if (attempt->closed) {
            peerLink->close();
        }
    } catch (const std::exception& failure) {
        debugLog(std::string("connect failed: ") + failure.what());
        if (!attempt->finishing && attempt == attempt_) {
            failSetUp();
        }
    }
}

void TransferEngine::failSetUp()
{
    // A disconnected left from an earlier attempt would retry a set-up that just failed.
    if (!error || error == TaskError::disconnected) {
        error = TaskError::connectServer;
    }
    finish(TaskResult::failed, 0ms);
}

void TransferEngine::cancel()
{
    cancelRequested_ = true;
    auto attempt = attempt_;
    if (!attempt) {
        return;
    }
    if (!attempt->link->hasChannel()) {
        finish(TaskResult::cancelled, 0ms);
    } else {
        spawnInAttempt(finishWith(TaskResult::cancelled));
    }
}

void TransferEngine::onRecvCommand(const DataChannelCommand& command)
{
    const std::string& name = command.name;
    debugLog("onRecvCommand: " + name);
    if (name == commandFinished) {
        finish(TaskResult::success, 0ms);
    } else if (name == commandCancel) {
        finish(TaskResult::cancelledByPeer, 1000ms);
    } else if (name == commandError) {
        error = TaskError::peer;
        finish(TaskResult::failed, 500ms);
    }
}

void TransferEngine::stop()
{
    running = false;
}

asio::awaitable<void> TransferEngine::finishWith(TaskResult result)
{
    auto attempt = attempt_;
    if (!attempt || attempt->finishing) {
        co_return;
    }
    attempt->finishing = true;
    stop();
    try {
        co_await attempt->link->sendCommand(noticeFor(result), Json::object());
    } catch (const std::exception& failure) {
        // The peer then learns of the end from the closing channel.
        debugLog(std::string("notice not sent: ") + failure.what());
    }
    scheduleClose(attempt, result, result == TaskResult::cancelled ? 1000ms : 500ms);
}

void TransferEngine::finish(TaskResult result, std::chrono::milliseconds delay)
{
    auto attempt = attempt_;
    if (!attempt) {
        return;
    }
    stop();
    if (attempt->finishing) {
        return;
    }
    attempt->finishing = true;
    scheduleClose(attempt, result, delay);
}

void TransferEngine::scheduleClose(std::shared_ptr<Attempt> attempt, TaskResult result,
                                   std::chrono::milliseconds delay)
{
    co_spawn(executor_, [](std::shared_ptr<TransferEngine> self, std::shared_ptr<Attempt> a, TaskResult r,
                           std::chrono::milliseconds d) -> asio::awaitable<void> {
        co_await sleepFor(d);
        self->close(a, r);
    }(shared_from_this(), std::move(attempt), result, delay), asio::detached);
}

void TransferEngine::close(const std::shared_ptr<Attempt>& attempt, TaskResult result)
{
    debugLog("close: " + std::string(toString(result)));
    try {
        if (attempt->api) {
            attempt->api->cancel();
        }
        if (attempt->signaling) {
            attempt->signaling->close();
            attempt->signaling.reset();
        }
        attempt->link->close();
        if (attempt->peerLink) {
            attempt->peerLink->close();
            attempt->peerLink.reset();
        }
    } catch (const std::exception& failure) {
        // The attempt ends all the same; what was not closed goes with it.
        debugLog(std::string("teardown failed: ") + failure.what());
    }
    attempt->closed = true;
    if (!attempt->result) {
        attempt->result = result;
        attempt->ended.notify();
    }
}

void TransferEngine::onChannelLost(const std::shared_ptr<Attempt>& attempt)
{
    if (running && !attempt->finishing) {
        error = TaskError::disconnected;
        finish(TaskResult::failed, 0ms);
    }
}

void TransferEngine::onSendFailed(const std::shared_ptr<Attempt>& attempt)
{
    if (!attempt->finishing) {
        error = TaskError::disconnected;
        finish(TaskResult::failed, 0ms);
    }
}

bool TransferEngine::succeeds(std::string_view what, const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const std::exception& failure) {
        debugLog(std::string(what) + " failed: " + failure.what());
        return false;
    }
}

DataChannelLink& TransferEngine::link()
{
    return *attempt_->link;
}

void TransferEngine::spawnInAttempt(asio::awaitable<void> work)
{
    auto attempt = attempt_;
    if (!attempt) {
        return;
    }
    ++attempt->liveTasks;
    co_spawn(executor_, tracked(shared_from_this(), attempt, std::move(work)), asio::detached);
}

asio::awaitable<void> TransferEngine::tracked(std::shared_ptr<TransferEngine> self, std::shared_ptr<Attempt> attempt,
                                              asio::awaitable<void> work)
{
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await self->failUnexpectedly(attempt, "attempt task", failure);
    }
    --attempt->liveTasks;
    attempt->taskEnded.notify();
}

asio::awaitable<void> TransferEngine::failUnexpectedly(std::shared_ptr<Attempt> attempt, std::string_view where,
                                                       std::exception_ptr failure)
{
    debugLog(std::string(where) + " failed: " + exceptionText(failure));
    // While the attempt ends anyway, its result stays as it was decided.
    if (attempt != attempt_ || attempt->finishing) {
        co_return;
    }
    // A kind of its own, never disconnected: the same fault would come back on every retry.
    error = unexpectedFailure();
    co_await finishWith(TaskResult::failed);
}

void TransferEngine::handleEvent(const std::shared_ptr<Attempt>& attempt, std::string_view what,
                                 const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        spawnInAttempt(failUnexpectedly(attempt, what, std::current_exception()));
    }
}

void TransferEngine::closeWebSocketSignaling()
{
    if (attempt_ && attempt_->signaling && attempt_->signaling->isWebSocket()) {
        attempt_->signaling->close();
    }
}

} // namespace tessaport
