#include "transfer/transfer_runner.hpp"

#include "common/debug_log.hpp"
#include "common/wake_signal.hpp"
#include "connection/api_client.hpp"
#include "connection/data_channel_link.hpp"
#include "connection/device_identity.hpp"
#include "connection/local_rendezvous.hpp"
#include "connection/network_failure.hpp"
#include "connection/network_watch.hpp"
#include "connection/peer_link.hpp"
#include "connection/rendezvous_factory.hpp"
#include "connection/signaling_transport.hpp"
#include "transfer/attempt.hpp"
#include "transfer/transfer_engine.hpp"
#include "wire/api_paths.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <utility>

namespace tessaport {

namespace asio = boost::asio;

namespace {

// How the peer of an attempt's link proves the code: the plan comes from the
// peer link when the channel opens.
DataChannelLink::Proof proofOf(const std::weak_ptr<Attempt>& attempt, const std::shared_ptr<PeerLink>& peerLink,
                               std::function<void(const std::string& check)> onConfirmed,
                               std::function<void()> onRefused)
{
    return DataChannelLink::Proof{
        .plan =
            [peer = std::weak_ptr<PeerLink>(peerLink)] {
                const auto locked = peer.lock();
                return locked ? locked->channelProof() : ChannelProof{.why = "the attempt has ended"};
            },
        .onConfirmed = std::move(onConfirmed),
        .onRefused =
            [attempt, onRefused = std::move(onRefused)](const std::string& why) {
                // A refused peer is not retried: the next attempt would be
                // one more guess at the code.
                if (auto a = attempt.lock(); a && !a->closed()) {
                    onRefused();
                    a->fail(TaskError::unproven, why);
                }
            },
    };
}

// Once the stack's checks go unanswered, a peer that proved the code answers
// a ping within this, or the path moves bytes meanwhile, or the path is taken
// as gone. On a slow link with a deep queue the ping waits behind what the
// channel holds, but the bytes ahead of it still leave.
constexpr std::chrono::milliseconds disconnectedAnswerLimit{1000};

asio::awaitable<void> endUnlessPeerAnswers(std::weak_ptr<Attempt> weak, DataChannelLink* link)
{
    const std::uint64_t passedOn = link->bytesPassedOn();
    const bool answers = co_await link->peerAnswers(disconnectedAnswerLimit);
    const auto a = weak.lock();
    if (!a || a->ending() || answers) {
        co_return;
    }
    if (link->bytesPassedOn() != passedOn) {
        debugLog("the path still moves bytes");
        co_return;
    }
    a->fail(TaskError::disconnected, "the peer does not answer on a disconnected path");
}

// A receiver that proved the code answers a ping within this, or is taken as gone.
constexpr std::chrono::milliseconds receiverAnswerLimit{500};

// Between tries while the network is away: from the first, doubled up to the last.
constexpr std::chrono::milliseconds firstNetworkBackOff{500};
constexpr std::chrono::milliseconds lastNetworkBackOff{8000};

} // namespace

// What the set-up steps of one attempt made; closed with the attempt.
struct TransferRunner::SetUp {
    std::unique_ptr<ApiClient> api;
    std::shared_ptr<SignalingTransport> signaling;
    std::shared_ptr<PeerLink> peerLink;
    std::string localAddress; // the chosen path's, when the stack names it
};

// The attempt under way, for what the own rendezvous asks about its receiver.
struct TransferRunner::Current {
    std::weak_ptr<Attempt> attempt;
    std::shared_ptr<SetUp> setUp;
    DataChannelLink* link = nullptr;
};

TransferRunner::TransferRunner(std::shared_ptr<TransferEngine> engine, Config config, OnCode onCode, OnCheck onCheck,
                               OnNotice onNotice)
    : engine_(std::move(engine)),
      config_(std::move(config)),
      onCode_(std::move(onCode)),
      onCheck_(std::move(onCheck)),
      onNotice_(std::move(onNotice)),
      code_(config_.code)
{
}

TransferRunner::~TransferRunner() = default;

asio::awaitable<TaskResult> TransferRunner::run()
{
    executor_ = co_await asio::this_coro::executor;
    auto self = shared_from_this();
    cancelled_ = std::make_unique<WakeSignal>(executor_);
    engine_->watchForStalls(config_.limits.stall, [runner = weak_from_this()] {
        const auto self = runner.lock();
        if (self && self->onNotice_) self->onNotice_(ConnectionNotice::stalled);
    });
    if (auto decided = engine_->outcomeBeforeConnecting()) {
        error_ = decided->error;
        co_return decided->result;
    }
    try {
        deviceId_ = deviceIdentity().value_or("");
    } catch (const std::exception& failure) {
        debugLog(std::string("device identity failed: ") + failure.what());
        co_return TaskResult::failed;
    }
    if (!joining() && config_.rendezvous.servesOwnRendezvous()) {
        try {
            ownRendezvous_ = std::make_unique<LocalRendezvous>(config_.rendezvous);
            ownEndpointUrls_ = ownRendezvous_->interfaceUrls();
            watchReceivers();
        } catch (const std::exception& failure) {
            // The tasks of this process can still pair.
            debugLog(std::string("no own rendezvous: ") + failure.what());
        }
    }
    try {
        networkWatch_ = std::make_unique<NetworkWatch>(
            executor_, [this](const NetworkChange& change) { leaveChangedNetwork(change); });
    } catch (const std::exception& failure) {
        // The stack's own checks still notice a dead path, only later.
        debugLog(std::string("no network watch: ") + failure.what());
    }
    TaskResult result = TaskResult::failed;
    std::exception_ptr failure;
    try {
        for (int attempt = 0; attempt < maxAttempts; ++attempt) {
            networkAway_ = false;
            auto link = std::make_unique<DataChannelLink>(executor_);
            auto setUp = std::make_shared<SetUp>();
            const AttemptOutcome outcome = co_await engine_->runOver(
                *link, [&](const std::shared_ptr<Attempt>& started) { prepare(started, setUp, *link); });
            current_.reset();
            if (ownRendezvous_) {
                ownRendezvous_->setReceiverOnChannel(code_, false);
            }
            result = outcome.result;
            if (outcome.error) {
                error_ = outcome.error;
            }
            if (outcome.result == TaskResult::failed && outcome.error == TaskError::connectServer && networkAway_ &&
                reachedOnce_) {
                if (co_await waitForNetwork()) {
                    --attempt; // the network, not the peer, failed this one
                    continue;
                }
                if (cancelRequested_) {
                    result = TaskResult::cancelled;
                }
                break;
            }
            networkAwaySince_.reset();
            if (outcome.result != TaskResult::failed || outcome.error != TaskError::disconnected) {
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        debugLog("transfer failed: " + exceptionText(failure));
        error_ = engine_->unexpectedFailure();
        result = TaskResult::failed;
    }
    // Whatever ended the run, the engine's queues go with it.
    engine_->stop();
    networkWatch_.reset();
    ownRendezvous_.reset();
    co_return result;
}

void TransferRunner::prepare(const std::shared_ptr<Attempt>& attempt, const std::shared_ptr<SetUp>& setUp,
                             DataChannelLink& link)
{
    current_ = std::make_unique<Current>(Current{attempt, setUp, &link});
    attempt->onClose = [setUp, &link] {
        if (setUp->api) {
            setUp->api->cancel();
        }
        if (setUp->signaling) {
            setUp->signaling->close();
            setUp->signaling.reset();
        }
        link.close();
        if (setUp->peerLink) {
            setUp->peerLink->close();
            setUp->peerLink.reset();
        }
    };
    // Once the data channel is open, a WebSocket to the signaling server is no longer needed.
    attempt->onLinkOpen = [setUp] {
        if (setUp->signaling && setUp->signaling->isWebSocket()) {
            setUp->signaling->close();
        }
    };
    if (cancelRequested_) {
        attempt->end(TaskResult::cancelled);
    } else {
        attempt->spawn(connect(attempt, setUp, &link));
    }
}

void TransferRunner::watchReceivers()
{
    // Called on the rendezvous's thread; everything else happens on ours.
    const auto post = [executor = executor_, runner = weak_from_this()](void (TransferRunner::*step)()) {
        return [executor, runner, step](const std::string&) {
            asio::post(executor, [runner, step] {
                if (const auto self = runner.lock()) ((*self).*step)();
            });
        };
    };
    ownRendezvous_->watchReceivers(post(&TransferRunner::checkReceiver), post(&TransferRunner::dropReplacedReceiver));
}

void TransferRunner::checkReceiver()
{
    const auto attempt = current_ ? current_->attempt.lock() : nullptr;
    // A receiver that is still connecting shows itself on the relay instead.
    if (!attempt || attempt->ending() || !current_->link->proven()) {
        ownRendezvous_->answerChallenge(code_, true);
        return;
    }
    // Spawned in the attempt, so the wait ends with it.
    attempt->spawn([](std::weak_ptr<TransferRunner> runner, std::weak_ptr<Attempt> weak,
                      DataChannelLink* link) -> asio::awaitable<void> {
        const bool answers = co_await link->peerAnswers(receiverAnswerLimit);
        const auto self = runner.lock();
        if (!self) {
            co_return;
        }
        self->ownRendezvous_->answerChallenge(self->code_, answers);
        const auto a = weak.lock();
        if (answers || !a || a->ending()) {
            co_return;
        }
        // Gone without a word (killed, or its network went): the stack would
        // take many seconds to notice, while a new receiver waits.
        a->fail(TaskError::disconnected, "the receiver does not answer");
    }(weak_from_this(), attempt, current_->link));
}

void TransferRunner::dropReplacedReceiver()
{
    const auto attempt = current_ ? current_->attempt.lock() : nullptr;
    // Only an attempt that met the receiver now replaced waits for it in vain;
    // one that met nobody yet meets the new receiver.
    if (attempt && !attempt->ending() && current_->setUp->peerLink && current_->setUp->peerLink->metPeer()) {
        attempt->fail(TaskError::disconnected, "a new receiver took the code");
    }
}

void TransferRunner::leaveChangedNetwork(const NetworkChange& change)
{
    const auto attempt = current_ ? current_->attempt.lock() : nullptr;
    if (!attempt || attempt->ending() || !current_->link->opened()) {
        return;
    }
    // The path's packets would go nowhere, or elsewhere, until the stack's
    // checks time out: the next attempt finds the path the network has now.
    if (change.kind == NetworkChange::Kind::addressRemoved && change.address == current_->setUp->localAddress) {
        attempt->fail(TaskError::disconnected, "the address in use went away: " + change.address);
    } else if (change.kind == NetworkChange::Kind::defaultRouteAdded) {
        attempt->fail(TaskError::disconnected, "a new default route");
    }
}

void TransferRunner::cancel()
{
    cancelRequested_ = true;
    engine_->cancel();
    if (cancelled_) {
        cancelled_->notify();
    }
}

asio::awaitable<bool> TransferRunner::waitForNetwork()
{
    const auto now = std::chrono::steady_clock::now();
    if (!networkAwaySince_) {
        networkAwaySince_ = now;
        networkBackOff_ = firstNetworkBackOff;
        debugLog("waiting for the network");
        if (onNotice_) onNotice_(ConnectionNotice::waitingForNetwork);
    }
    const auto deadline = *networkAwaySince_ + config_.limits.networkWait;
    if (now >= deadline || cancelRequested_) {
        co_return false;
    }
    co_await cancelled_->waitUntil(std::min<std::chrono::steady_clock::time_point>(deadline, now + networkBackOff_));
    networkBackOff_ = std::min(networkBackOff_ * 2, lastNetworkBackOff);
    co_return !cancelRequested_;
}

asio::awaitable<void> TransferRunner::connect(std::shared_ptr<Attempt> attempt, std::shared_ptr<SetUp> setUp,
                                              DataChannelLink* link)
{
    // A set-up step that failed would fail again: none of these failures is
    // `disconnected`, so none starts another attempt.
    try {
        setUp->api = makeApiClient(config_.rendezvous, accessToken_, ownRendezvous_.get());
        const std::string path = joining() ? joinPath(code_) : std::string(keyPath);
        std::vector<std::pair<std::string, std::string>> query;
        if (!deviceId_.empty()) {
            query.emplace_back(deviceQuery, deviceId_);
        }
        query.emplace_back(systemQuery, operatingSystemName());
        std::string queryText;
        for (const auto& [name, value] : query) {
            queryText += (queryText.empty() ? "" : "&") + name + "=" + value;
        }
        // The code is a secret: whoever reads it can join the transfer.
        debugLog("Request api: " + (joining() ? std::string(keyPath) + "/******" : path) + ", " + queryText);

        ApiAnswer reply;
        try {
            reply = co_await setUp->api->get(path, query);
        } catch (const std::exception& failure) {
            networkAway_ = isNetworkAway(failure);
            attempt->fail(TaskError::connectServer, std::string("connect failed: ") + failure.what());
            co_return;
        }
        reachedOnce_ = true;
        if (attempt->ending()) {
            co_return;
        }
        if (reply.kind == AnswerKind::unknownCode) {
            networkUnsearched_ = setUp->api->networkUnsearched();
            attempt->fail(TaskError::wrongKey, "connect failed: wrong key");
            co_return;
        }
        if (reply.kind == AnswerKind::codeInUse) {
            attempt->fail(TaskError::codeInUse, "connect failed: another receiver has the code");
            co_return;
        }
        if (reply.kind == AnswerKind::unusable) {
            attempt->fail(TaskError::connectServer, "connect failed: unusable answer from the API service");
            co_return;
        }
        RendezvousAnswer& answer = reply.answer;
        code_ = answer.code;
        accessToken_ = answer.accessToken;
        debugLog("From api server: " + answerLogText(answer));
        if (ownRendezvous_) {
            ownRendezvous_->publish(code_);
        }
        if (onCode_) {
            onCode_(code_);
        }

        // Kept here too: the close forgets the attempt's transport.
        auto signaling = makeSignalingTransport(executor_, answer.signalServer, config_.rendezvous.caFile);
        setUp->signaling = signaling;
        // Without a server both ends are ours: a peer must prove the code.
        // Through one, a peer that speaks only the plain protocol still pairs.
        // A sender's rendezvous found by the proof is one of ours as well.
        const auto codeProof = config_.rendezvous.apiUrl.empty() || reply.provenEndpoint
            ? PeerLink::CodeProof::required
            : PeerLink::CodeProof::whenOffered;
        // A receiver proves the code it was given, whatever the rendezvous
        // answered: an answer must not choose whose items arrive.
        auto peerLink = std::make_shared<PeerLink>(signaling, joining() ? config_.code : code_, codeProof);
        std::weak_ptr<Attempt> weak = attempt;
        std::weak_ptr<TransferRunner> runner = shared_from_this();
        link->requireProof(proofOf(
            weak, peerLink,
            [runner](const std::string& check) {
                const auto self = runner.lock();
                if (!self) return;
                if (self->ownRendezvous_) self->ownRendezvous_->setReceiverOnChannel(self->code_, true);
                if (self->onCheck_) self->onCheck_(check);
            },
            [runner] {
                // A wrong guess like a wrong code, counted by the rendezvous.
                const auto self = runner.lock();
                if (self && self->ownRendezvous_) self->ownRendezvous_->addFailedProof(self->code_);
            }));
        peerLink->onChannel = [weak, link](std::shared_ptr<DataChannel> channel) {
            if (auto a = weak.lock(); a && !a->closed()) link->attach(std::move(channel));
        };
        peerLink->onConnectionState = [weak, link](PeerConnectionState state) {
            // A vanished peer never closes the data channel; only the peer
            // connection's state shows it.
            auto a = weak.lock();
            if (!a || a->closed()) {
                return;
            }
            if (state == PeerConnectionState::failed || state == PeerConnectionState::closed) {
                a->fail(TaskError::disconnected, "peer connection lost");
            } else if (state == PeerConnectionState::disconnected && link->proven()) {
                // The stack's checks go unanswered. They give up only after many
                // seconds; a peer of ours that is still there answers a ping at once.
                debugLog("peer connection disconnected");
                a->spawn(endUnlessPeerAnswers(weak, link));
            }
        };
        peerLink->onLocalAddress = [weakSetUp = std::weak_ptr<SetUp>(setUp)](std::string address) {
            if (const auto locked = weakSetUp.lock()) locked->localAddress = std::move(address);
        };
        setUp->peerLink = peerLink;
        // Without signaling, or with an offer or answer that failed, no peer
        // can be met: the attempt ends. Once the channel is open nothing needs them.
        auto setUpFailed = [weak, link] {
            if (auto a = weak.lock(); a && !a->closed() && !link->opened()) {
                a->fail(TaskError::connectServer, "signaling failed");
            }
        };
        signaling->onFailure = setUpFailed;
        peerLink->onFailure = setUpFailed;
        try {
            co_await signaling->connect();
        } catch (const std::exception& failure) {
            // The rendezvous has just answered: this is its signaling's fault, not the network's.
            attempt->fail(TaskError::connectServer, std::string("connect failed: ") + failure.what());
            co_return;
        }
        if (attempt->closed()) {
            // Cancelled while connecting: the close has already run.
            signaling->close();
            peerLink->close();
            co_return;
        }
        co_await peerLink->start(std::move(answer.iceServers), answer.initiator);
        if (attempt->closed()) {
            peerLink->close();
        }
    } catch (const std::exception& failure) {
        attempt->fail(TaskError::connectServer, std::string("connect failed: ") + failure.what());
    }
}

} // namespace tessaport
