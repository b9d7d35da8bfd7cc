/*
 * Answers the plain HTTP side of pairing: the request's path picks one of four coroutines, which
 * return a status, a body and at times a retry delay. Joins and searches first pass takeGuess(),
 * which counts them as failed joins; joinCounted() takes the count back once a code is really
 * joined, so failures stay counted. A slot join first trades its proof for a code and then goes
 * the same way. With code offers, the object also remembers who joined which code, so that a
 * channel proof failing later counts against that address.
 */
#include "server/rendezvous_api.hpp"

#include "server/request_target.hpp"
#include "wire/api_paths.hpp"
#include "wire/code_format.hpp"
#include "wire/rendezvous_answer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <exception>

namespace tessaport {
namespace {

namespace asio = boost::asio;

constexpr std::string_view bearerScheme = "bearer";

constexpr std::string_view notFoundText = "not found";
constexpr std::string_view wrongKeyText = "wrong key";
constexpr std::string_view methodNotAllowedText = "method not allowed";
constexpr std::string_view upgradeRequiredText = "upgrade required";
constexpr std::string_view tooManyRequestsText = "too many requests";
constexpr std::string_view noFreeCodeText = "no free code";
constexpr std::string_view codeInUseText = "code in use";
constexpr std::string_view internalErrorText = "internal error";
constexpr std::string_view unavailableText = "service unavailable";

// How long a join waits for the sender to find its receiver gone: well
// within the time a receiver gives an endpoint of its network to answer.
constexpr std::chrono::milliseconds challengeTime{1500};
constexpr std::chrono::milliseconds challengePoll{20};

// The token of an "Authorization: Bearer <token>" header; empty for any other form.
std::string_view bearerToken(std::string_view header)
{
    // The size check comes first, so that the comparison and the look at the character after the
    // scheme stay inside the header. "BEARER abc" passes, since the header's letters are lowered
    // before comparing; "Bearerabc" fails for want of the space.
    if (header.size() <= bearerScheme.size() ||
        !std::equal(bearerScheme.begin(), bearerScheme.end(), header.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }) ||
        header[bearerScheme.size()] != ' ') {
        return {};
    }
    auto token = header.substr(bearerScheme.size());
    while (!token.empty() && token.front() == ' ') {
        token.remove_prefix(1);
    }
    while (!token.empty() && token.back() == ' ') {
        token.remove_suffix(1);
    }
    return token;
}

} // namespace

ApiReply failureReply(unsigned status, std::string_view text)
{
    return ApiReply{status, encodeAnswerError(text), std::nullopt};
}

// log_ has to be set before the two refusal logs, which are built from it; members are initialised
// in the order of their declaration in the class, not of this list. A config without a logger
// falls back to spdlog's default one, and a null offers_ switches off searches and slot joins.
RendezvousApi::RendezvousApi(RendezvousStore& store, SignalUrl signalUrl, const ServerConfig& config)
    : store_(store),
      signalUrl_(std::move(signalUrl)),
      iceServers_(config),
      offers_(config.codeOffers),
      log_(config.log ? config.log : spdlog::default_logger()),
      heldBackCodes_({"new code for ", " held back", "held back", "request for a new code", "requests for new codes"},
                     log_),
      heldBackJoins_({"join from ", " held back", "held back", "join", "joins"}, log_)
{
}

boost::asio::awaitable<ApiReply> RendezvousApi::handle(const ApiRequest& request)
{
    const auto target = RequestTarget::parse(request.target);
    if (!target) {
        co_return failureReply(400, badRequestText);
    }
    const std::string_view path = target->path;
    const bool isIssue = path == keyPath;
    const auto joined = joinedCode(path);
    // Without code offers, the find and slot paths stay unmatched and end in the 404 below, like
    // an unknown path.
    const bool isFind = offers_ && path == findPath;
    const auto slot = offers_ ? joinedSlot(path) : std::nullopt;
    if (!isIssue && !joined && !isFind && !slot) {
        co_return path == relayPath ? failureReply(426, upgradeRequiredText) : failureReply(404, notFoundText);
    }
    if (request.method != "GET") {
        co_return failureReply(405, methodNotAllowedText);
    }
    try {
        if (isIssue) {
            co_return co_await issue(request);
        }
        if (isFind) {
            co_return co_await find(request, *target);
        }
        if (slot) {
            co_return co_await joinSlot(request, *target, *slot);
        }
        co_return co_await join(request, *joined);
    } catch (const StoreUnavailable& error) {
        // This handler has to stand ahead of the one for std::exception, a base of
        // StoreUnavailable, which would otherwise answer 500 instead of 503.
        log_->warn("request from {} not served: {}", request.clientAddress, error.what());
        co_return failureReply(503, unavailableText);
    } catch (const std::exception& error) {
        log_->error("request from {} failed: {}", request.clientAddress, error.what());
        co_return failureReply(500, internalErrorText);
    }
}

boost::asio::awaitable<ApiReply> RendezvousApi::issue(const ApiRequest& request)
{
    // A sender that retries with its token finds its code again, so that a
    // receiver who already typed it still meets it.
    if (const auto token = bearerToken(request.authorization); !token.empty()) {
        std::string tokenText(token);
        // A known token returns before the limit is touched, so such a retry is not counted. An
        // unknown one falls through and is treated as a request for a new code.
        if (const auto grant = co_await store_.reissue(std::move(tokenText))) {
            log_->info("code #{} issued again to {}", grant->serial, request.clientAddress);
            co_return answer(*grant, false, request.host);
        }
    }
    if (const auto wait = co_await store_.take(RateLimit::newCodes, request.clientAddress)) {
        heldBackCodes_.refused(request.clientAddress);
        co_return heldBackReply(*wait);
    }
    const auto grant = co_await store_.issue();
    if (!grant) {
        // take() counted a code that was never handed out, so the address gets it back.
        co_await store_.giveBack(RateLimit::newCodes, request.clientAddress);
        log_->warn("no free code for {} ({} codes live)", request.clientAddress, store_.liveCodes());
        co_return failureReply(503, noFreeCodeText);
    }
    log_->info("code #{} issued to {}", grant->serial, request.clientAddress);
    co_return answer(*grant, false, request.host);
}

ApiReply RendezvousApi::heldBackReply(std::chrono::seconds wait)
{
    auto reply = failureReply(429, tooManyRequestsText);
    reply.retryAfter = wait;
    return reply;
}

boost::asio::awaitable<std::optional<ApiReply>> RendezvousApi::takeGuess(const ApiRequest& request)
{
    // Proofs that failed since the last guess are charged first, so they already weigh in the
    // limit that decides this request. An empty result means that the guess is counted and the
    // caller may go on.
    co_await countFailedProofs();
    if (const auto wait = co_await store_.take(RateLimit::failedJoins, request.clientAddress)) {
        heldBackJoins_.refused(request.clientAddress);
        co_return heldBackReply(*wait);
    }
    co_return std::nullopt;
}

boost::asio::awaitable<void> RendezvousApi::countFailedProofs()
{
    if (!offers_) {
        co_return;
    }
    for (const auto& code : offers_->takeFailedProofs()) {
        const auto joiner = joinerAddresses_.find(code);
        if (joiner != joinerAddresses_.end()) {
            log_->info("channel of a join from {} not proven", joiner->second);
            // The wait that take() may return is dropped, as there is no request here to refuse. A
            // failed proof for a code without a recorded joiner is charged to nobody.
            co_await store_.take(RateLimit::failedJoins, joiner->second);
        }
    }
}

boost::asio::awaitable<ApiReply> RendezvousApi::find(const ApiRequest& request, const RequestTarget& target)
{
    // Each offer lets the asker test one guess at a code, so every search
    // counts as a failed join.
    if (auto reply = co_await takeGuess(request)) {
        co_return std::move(*reply);
    }
    const auto share = target.queryValue(shareQuery);
    const auto offers = share ? offers_->offersFor(*share) : std::vector<CodeOffer>();
    log_->info("search from {}: {} offers", request.clientAddress, offers.size());
    co_return ApiReply{200, encodeCodeOffers(offers), std::nullopt};
}

boost::asio::awaitable<ApiReply> RendezvousApi::joinSlot(const ApiRequest& request, const RequestTarget& target,
                                                         std::string_view slot)
{
    if (auto reply = co_await takeGuess(request)) {
        co_return std::move(*reply);
    }
    const auto proof = target.queryValue(proofQuery);
    const auto code = proof ? offers_->provenCode(slot, *proof) : std::nullopt;
    if (!code) {
        log_->info("join from {} did not prove a code", request.clientAddress);
        co_return failureReply(404, wrongKeyText);
    }
    // The guess is already counted above, so the way on is joinCounted() and not join(), which
    // would call takeGuess() a second time.
    co_return co_await joinCounted(request, *code);
}

boost::asio::awaitable<ApiReply> RendezvousApi::join(const ApiRequest& request, std::string_view code)
{
    // Counted before the lookup, so that a blocked client learns nothing and
    // parallel guesses cannot pass the limit together.
    if (auto reply = co_await takeGuess(request)) {
        co_return std::move(*reply);
    }
    co_return co_await joinCounted(request, code);
}

boost::asio::awaitable<ApiReply> RendezvousApi::joinCounted(const ApiRequest& request, std::string_view code)
{
    JoinOutcome outcome;
    // A code of the wrong form never costs a trip to the store; the outcome then stays as
    // constructed.
    if (isWellFormedCode(code)) {
        outcome = co_await joinWhenFree(std::string(code), std::string(bearerToken(request.authorization)));
    }
    if (outcome.inUse) {
        log_->info("join from {} refused: its code is in use", request.clientAddress);
        co_return failureReply(codeInUseStatus, codeInUseText);
    }
    if (!outcome.grant) {
        log_->info("join from {} found no code", request.clientAddress);
        co_return failureReply(404, wrongKeyText);
    }
    const CodeGrant& grant = *outcome.grant;
    // If the address stood at 3 failed joins, takeGuess() made it 4 and this returns it to 3. The
    // refusals above leave without this step and stay counted.
    co_await store_.giveBack(RateLimit::failedJoins, request.clientAddress);
    if (offers_) {
        // A later join of the same code overwrites the entry, so countFailedProofs() charges the
        // latest joiner.
        joinerAddresses_[grant.code] = request.clientAddress;
        if (outcome.replaced) {
            offers_->receiverReplaced(grant.code);
        }
    }
    log_->info("code #{} joined by {}", grant.serial, request.clientAddress);
    co_return answer(grant, true, request.host);
}

// Tries the store and, when the code is in use, has its receiver challenged and tries once more.
// Both strings are taken by value, since the coroutine needs them again after it has been
// suspended.
boost::asio::awaitable<JoinOutcome> RendezvousApi::joinWhenFree(std::string code, std::string accessToken)
{
    auto outcome = co_await store_.join(code, accessToken);
    // Only a sender's own rendezvous can ask whether its receiver is still
    // there; a receiver that vanished is then replaced at once.
    if (!outcome.inUse || !offers_) {
        co_return outcome;
    }
    offers_->receiverChallenged(code);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + challengeTime;
    // Each wait suspends only this coroutine, so the event loop can go on serving whatever settles
    // the challenge. At 20 ms a step, the 1500 ms allow about 75 looks.
    while (offers_->challengePending(code) && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(challengePoll);
        co_await timer.async_wait(asio::use_awaitable);
    }
    // Asked again whether the challenge was settled or the time ran out; a code still in use is
    // then refused by the caller.
    co_return co_await store_.join(code, accessToken);
}

// initiator is false for the device that had the code issued and true for the one that joins it,
// which tells the two ends apart. The ICE servers are computed for the moment of the answer, by
// the wall clock.
ApiReply RendezvousApi::answer(const CodeGrant& grant, bool initiator, std::string_view host) const
{
    const RendezvousAnswer body{
        .code = grant.code,
        .signalServer = signalUrl_.forTicket(grant.ticket, host),
        .iceServers = iceServers_.at(std::chrono::system_clock::now()),
        .initiator = initiator,
        .accessToken = grant.accessToken,
    };
    return ApiReply{200, encodeRendezvousAnswer(body), std::nullopt};
}

} // namespace tessaport
