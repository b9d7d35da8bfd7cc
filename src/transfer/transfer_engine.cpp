#include "transfer/transfer_engine.hpp"

#include "common/debug_log.hpp"
#include "common/with_error.hpp"
#include "connection/data_channel_link.hpp"
#include "transfer/protocol.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <string>
#include <utility>

namespace tessaport {

namespace asio = boost::asio;
using namespace std::chrono_literals;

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

std::chrono::milliseconds delayAfterNotice(TaskResult result)
{
    return result == TaskResult::cancelled ? 1000ms : 500ms;
}

// A notice queues behind the data parts already handed to the channel; on a
// slow link the fixed delay alone would close the channel before it leaves,
// and a peer that never hears of the end waits for the next attempt.
constexpr std::chrono::milliseconds noticeDrainLimit = 5000ms;

// A peer that is asked after a silence and answers in this is there, only busy (hashing a
// large file, say): the silence is not a stall.
constexpr std::chrono::milliseconds stalledPeerAnswerLimit = 2000ms;

} // namespace

TransferEngine::~TransferEngine() = default;

asio::awaitable<AttemptOutcome> TransferEngine::runOver(DataChannelLink& link, Prepare prepare)
{
    executor_ = co_await asio::this_coro::executor;
    auto self = shared_from_this();
    auto attempt = std::make_shared<Attempt>(executor_, unexpectedFailure());
    std::weak_ptr<Attempt> weak = attempt;
    // Events of this attempt's channel reach the engine only until its close.
    auto current = [weak]() -> std::shared_ptr<Attempt> {
        auto locked = weak.lock();
        return locked && !locked->closed() ? locked : nullptr;
    };
    attempt->onEnding = [this] { stop(); };
    attempt->lastStep = [this]() -> std::optional<asio::awaitable<void>> { return notice(TaskResult::failed); };
    // What the engine does with an event of the channel runs on the loop's own
    // stack: a fault there ends the attempt instead of leaving it.
    link.setEvents(DataChannelLink::Events{
        .onOpen =
            [this, current] {
                auto a = current();
                if (!a || !running_) return;
                if (a->onLinkOpen) a->onLinkOpen();
                handleEvent("onOpen", [this] { onOpen(); });
            },
        .onClosed =
            [this, current] {
                auto a = current();
                if (!a) return;
                // Closed after the outcome: the peer has what it was sent and let go.
                if (running_) {
                    a->fail(TaskError::disconnected, "channel closed");
                } else {
                    a->peerClosed();
                }
            },
        .onRecvCommand =
            [this, current](const DataChannelCommand& command) {
                if (!current()) return;
                lastHeard_ = std::chrono::steady_clock::now();
                handleEvent("onRecvCommand", [&] { onRecvCommand(command); });
            },
        .onBinary =
            [this, current](Bytes bytes) {
                if (!current()) return;
                lastHeard_ = std::chrono::steady_clock::now();
                handleEvent("onBinary", [&] { onBinary(std::move(bytes)); });
            },
        .onSendFailed =
            [current](const std::string& failure) {
                if (auto a = current()) a->fail(TaskError::disconnected, "send failed: " + failure);
            },
    });
    attempt_ = attempt;
    link_ = &link;
    running_ = true;
    itemRunning_ = false;
    if (prepare) {
        prepare(attempt);
    }
    if (stallLimit_.count() > 0 && !attempt->ending()) {
        attempt->spawn(watchStalls());
    }
    AttemptOutcome outcome = co_await attempt->run();
    attempt_.reset();
    link_ = nullptr;
    co_return outcome;
}

void TransferEngine::cancel()
{
    if (!attempt_) {
        return;
    }
    if (!link_->hasChannel()) {
        finish(TaskResult::cancelled, 0ms);
    } else {
        finishWith(TaskResult::cancelled);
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
        attempt_->fail(TaskError::peer, "the peer reports an error", 500ms);
    }
}

void TransferEngine::watchForStalls(std::chrono::milliseconds limit, std::function<void()> onStalled)
{
    stallLimit_ = limit;
    onStalled_ = std::move(onStalled);
}

TransferEngine::ItemRun::ItemRun(TransferEngine& engine) : engine_(engine)
{
    engine_.itemRunning_ = true;
    engine_.lastHeard_ = std::chrono::steady_clock::now();
}

TransferEngine::ItemRun::~ItemRun()
{
    engine_.itemRunning_ = false;
}

asio::awaitable<void> TransferEngine::watchStalls()
{
    asio::steady_timer timer(executor_);
    const auto step = std::min<std::chrono::steady_clock::duration>(stallLimit_ / 4, 1s);
    std::uint64_t passedOn = link_->bytesPassedOn();
    while (running_) {
        timer.expires_after(step);
        auto [cancelled] = co_await timer.async_wait(withError);
        if (cancelled || !running_ || !attempt_ || attempt_->ending()) {
            co_return;
        }
        // Bytes leaving count as much as bytes arriving: on a slow link a sender
        // hears an acknowledgement only every few megabytes.
        if (const std::uint64_t now = link_->bytesPassedOn(); now != passedOn) {
            passedOn = now;
            lastHeard_ = std::chrono::steady_clock::now();
        }
        if (!itemRunning_ || std::chrono::steady_clock::now() - lastHeard_ < stallLimit_) {
            continue;
        }
        // Only a peer that proved the code is asked: it is one of ours, which answers.
        if (link_->proven() && co_await link_->peerAnswers(stalledPeerAnswerLimit)) {
            lastHeard_ = std::chrono::steady_clock::now();
            continue;
        }
        if (!running_ || !attempt_ || attempt_->ending()) {
            co_return;
        }
        if (onStalled_) {
            onStalled_();
        }
        fail(TaskError::disconnected, "nothing from the peer while an item runs");
        co_return;
    }
}

void TransferEngine::stop()
{
    running_ = false;
}

asio::awaitable<void> TransferEngine::notice(TaskResult result)
{
    DataChannelLink& to = *link_;
    try {
        co_await to.sendCommand(noticeFor(result), Json::object());
        co_await to.drain(noticeDrainLimit);
    } catch (const std::exception& failure) {
        // The peer then learns of the end from the closing channel.
        debugLog(std::string("notice not sent: ") + failure.what());
    }
}

void TransferEngine::finishWith(TaskResult result)
{
    if (attempt_ && !attempt_->ending()) {
        attempt_->end(result, delayAfterNotice(result), notice(result));
    }
}

void TransferEngine::failWith(TaskError kind, std::string_view why)
{
    if (attempt_ && !attempt_->ending()) {
        attempt_->fail(kind, why, delayAfterNotice(TaskResult::failed), notice(TaskResult::failed));
    }
}

void TransferEngine::finish(TaskResult result, std::chrono::milliseconds delay)
{
    if (attempt_) {
        attempt_->end(result, delay);
    }
}

void TransferEngine::fail(TaskError kind, std::string_view why)
{
    if (attempt_) {
        attempt_->fail(kind, why);
    }
}

void TransferEngine::spawn(asio::awaitable<void> work)
{
    if (attempt_) {
        attempt_->spawn(std::move(work));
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
    return *link_;
}

void TransferEngine::handleEvent(std::string_view what, const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        const std::string why = std::string(what) + " failed: " + exceptionText(std::current_exception());
        failWith(unexpectedFailure(), why);
    }
}

} // namespace tessaport
