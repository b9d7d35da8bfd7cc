/*
 * Implements the store of codes and relay connections on top of Redis, so that several instances
 * can serve the same code. Requests run a script over the command connection and turn its reply
 * into a result; the event connection brings notices that messages wait or that a connection was
 * replaced. redeem counts a code as held until connectionClosed, and a timer renews held codes.
 * attach enters a peer in attachments_ and places_, where notices find it, and detach takes it
 * out. Coroutines look entries up again after each wait, because the maps and link_ may have
 * changed meanwhile.
 */
#include "server/redis_store.hpp"

#include "server/redis_scripts.hpp"
#include "server/relay_frame.hpp"
#include "server/secret_generator.hpp"

#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace tessaport {
namespace {

namespace asio = boost::asio;

// Free codes are drawn in C++ and tried by the script in turn; with at most a
// tenth of the code space in use, a round practically always finds one.
constexpr int codeCandidates = 16;
// With 16 candidates a round, issue() tries at most 64 codes before it gives up.
constexpr int issueRounds = 4;
// Redis serves nobody else while a script runs, so a large set of codes is renewed in several
// calls.
constexpr std::size_t touchBatch = 1000;
// Must stay equal to what instanceOf builds in the scripts, or notices go to a channel nobody
// hears.
constexpr std::string_view channelPrefix = "tessaport:instance:";
// Start of the error with which Redis answers EVALSHA for a script it does not hold, for instance
// after a restart.
constexpr std::string_view noScriptError = "NOSCRIPT";

// EVALSHA names a script by the SHA-1 of its exact text in hex. Each byte gives its high half
// first, so 0x3f becomes "3f" and the 20 bytes become 40 characters.
std::string sha1Hex(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("cannot hash a Redis script");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

// The scripts compute the other role as 1 minus this number, so it has to stay 0 or 1.
std::string roleNumber(DeviceRole role)
{
    return role == DeviceRole::issuer ? "0" : "1";
}

// Key of places_, such as "1234:1". onMessage() builds the same form from a notice, so both must
// change together.
std::string placeKey(const std::string& code, DeviceRole role)
{
    return code + ":" + roleNumber(role);
}

// The reference points into `reply`, which must outlive it. A reply that is no array or is too
// short throws instead of being read past its end.
const RedisReply& element(const RedisReply& reply, std::size_t index)
{
    if (reply.kind != RedisReply::Kind::array || index >= reply.elements.size()) {
        throw std::runtime_error("unexpected answer from Redis");
    }
    return reply.elements[index];
}

// A number that a script returns as a string, as HGET gives it, is refused here; the scripts
// convert with tonumber first.
long long integerAt(const RedisReply& reply, std::size_t index)
{
    const auto& value = element(reply, index);
    if (value.kind != RedisReply::Kind::integer) {
        throw std::runtime_error("unexpected answer from Redis");
    }
    return value.integer;
}

// Like element(), lends out a part of the reply rather than a copy.
const std::string& textAt(const RedisReply& reply, std::size_t index)
{
    const auto& value = element(reply, index);
    if (value.kind != RedisReply::Kind::text) {
        throw std::runtime_error("unexpected answer from Redis");
    }
    return value.text;
}

// Fits the scripts that answer with an array led by a status. The 2 of join, for a place in use,
// counts as not granted.
bool granted(const RedisReply& reply)
{
    return integerAt(reply, 0) == 1;
}

// Renewed well within the time to live, so that a held code never lapses.
std::chrono::milliseconds leaseInterval(std::chrono::seconds timeToLive)
{
    // Converting before dividing keeps the fraction: 10 seconds give 3333 ms, not 3 seconds.
    return std::chrono::duration_cast<std::chrono::milliseconds>(timeToLive) / 3;
}

} // namespace

// Two connections are needed because a subscribed one takes no commands.
RedisStore::Link::Link(asio::any_io_executor executor, const RedisAddress& address, const std::string& password)
    : commands(executor, address, password), events(executor, address, password), leaseTimer(executor)
{
}

// The maker keeps its own address and password and passes on copies, so it can be called more than
// once.
StoreMaker redisStore(RedisAddress address, std::string password)
{
    return [address = std::move(address), password = std::move(password)](asio::any_io_executor executor,
                                                                          const ServerConfig& config) {
        return std::make_unique<RedisStore>(std::move(executor), config, address, password);
    };
}

// The first 16 characters of a fresh secret name this instance in its channel and in its
// connection names. They must hold no colon, since both the scripts and onMessage() cut a
// connection name at the first one.
RedisStore::RedisStore(asio::any_io_executor executor, const ServerConfig& config, RedisAddress address,
                       std::string password)
    : config_(config),
      ttlMs_(std::to_string(std::chrono::milliseconds(config.codeTtl).count())),
      instance_(generateSecret().substr(0, 16)),
      link_(std::make_unique<Link>(std::move(executor), std::move(address), std::move(password))),
      issue_(script(redis_scripts::issue)),
      reissue_(script(redis_scripts::reissue)),
      join_(script(redis_scripts::join)),
      redeem_(script(redis_scripts::redeem)),
      touch_(script(redis_scripts::touch)),
      take_(script(redis_scripts::take)),
      giveBack_(script(redis_scripts::giveBack)),
      attach_(script(redis_scripts::attach)),
      relay_(script(redis_scripts::relay)),
      drain_(script(redis_scripts::drain)),
      detach_(script(redis_scripts::detach))
{
    // The subscription has to be in place before events.start() below.
    link_->events.subscribe(std::string(channelPrefix) + instance_,
                            [this](std::string_view payload) { onMessage(payload); });
    // Messages for this instance's connections may have been missed while
    // either connection was down, so the connections start over.
    const auto onDown = [this] { closeAll(RelayCloseReason::unavailable); };
    // Runs on each reconnect too, since a restarted Redis may have lost its scripts.
    const auto onCommandsUp = [this] {
        // Loaded before any later command, so EVALSHA finds them on a fresh Redis.
        for (const Script* each : {&issue_, &reissue_, &join_, &redeem_, &touch_, &take_, &giveBack_, &attach_, &relay_,
                                   &drain_, &detach_}) {
            // The answer is ignored: if loading failed, run() can still fall back on EVAL.
            link_->commands.send({"SCRIPT", "LOAD", std::string(each->body)}, [](std::optional<RedisReply>) {});
        }
    };
    link_->commands.start(onCommandsUp, onDown);
    link_->events.start(nullptr, onDown);
    // Starts the chain of timer waits; no code is held yet, so this first call renews nothing.
    keepHeldCodesAlive();
}

RedisStore::~RedisStore()
{
    shutDown();
}

// Can be called again, as the destructor does, because link_ is empty after the first time. From
// then on available() is false, so run() throws and runDetached() does nothing. Peers are
// forgotten here but not closed, unlike in closeAll().
void RedisStore::shutDown()
{
    if (link_) {
        link_->leaseTimer.cancel();
        link_->commands.close();
        link_->events.close();
        link_.reset();
    }
    attachments_.clear();
    places_.clear();
}

RedisStore::Script RedisStore::script(std::string_view body)
{
    return Script{body, sha1Hex(body)};
}

// The "0" tells Redis that no key names follow, so everything after it reaches the script as ARGV,
// counted from 1.
std::vector<std::string> RedisStore::invocation(const Script& script, std::vector<std::string> arguments) const
{
    std::vector<std::string> call{"EVALSHA", script.sha, "0"};
    call.insert(call.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    return call;
}

// Both connections count: with only the commands up, messages could be queued but the notices for
// this instance would be missed.
bool RedisStore::available() const
{
    return link_ && link_->commands.up() && link_->events.up();
}

void RedisStore::requireAvailable() const
{
    if (!available()) {
        throw StoreUnavailable("Redis is unreachable");
    }
}

// `script` is a reference that is read again after a wait, so it must outlive the coroutine; the
// callers pass members of the store. The arguments are copied into the first call because the EVAL
// attempt needs them again.
asio::awaitable<RedisReply> RedisStore::run(const Script& script, std::vector<std::string> arguments)
{
    requireAvailable();
    auto first = invocation(script, arguments);
    RedisReply reply = co_await link_->commands.call(std::move(first));
    // link_ is tested again because shutDown() may have run during the wait. EVAL carries the
    // whole text and also makes Redis remember it for the next EVALSHA.
    if (reply.kind == RedisReply::Kind::error && reply.text.starts_with(noScriptError) && link_) {
        std::vector<std::string> call{"EVAL", std::string(script.body), "0"};
        call.insert(call.end(), arguments.begin(), arguments.end());
        reply = co_await link_->commands.call(std::move(call));
    }
    if (reply.kind == RedisReply::Kind::error) {
        throw StoreUnavailable("Redis: " + reply.text);
    }
    co_return reply;
}

// For work nobody waits for. While the store is unavailable the command is dropped and `onReply`
// is not called. An error is logged and passed on as an empty reply. There is no EVAL attempt
// here, so this relies on the scripts loaded at connect.
void RedisStore::runDetached(const Script& script, std::vector<std::string> arguments, RedisConnection::OnReply onReply)
{
    if (!available()) {
        return;
    }
    link_->commands.send(invocation(script, std::move(arguments)),
                         [onReply = std::move(onReply)](std::optional<RedisReply> reply) {
                             if (reply && reply->kind == RedisReply::Kind::error) {
                                 spdlog::warn("Redis: {}", reply->text);
                                 reply.reset();
                             }
                             if (onReply) {
                                 onReply(std::move(reply));
                             }
                         });
}

// Gives the issuer who still has the token a new ticket for the same code; the script makes the
// former ticket useless. The token is copied into the arguments because the grant takes it
// afterwards.
asio::awaitable<std::optional<CodeGrant>> RedisStore::reissue(std::string accessToken)
{
    std::string ticket = generateSecret();
    std::vector<std::string> arguments{accessToken, ticket, ttlMs_};
    const auto reply = co_await run(reissue_, std::move(arguments));
    if (!granted(reply)) {
        co_return std::nullopt;
    }
    co_return CodeGrant{textAt(reply, 1), std::move(accessToken), std::move(ticket),
                        static_cast<std::uint64_t>(integerAt(reply, 2))};
}

// Token and ticket can serve all rounds, since a refused round stores neither.
asio::awaitable<std::optional<CodeGrant>> RedisStore::issue()
{
    std::string token = generateSecret();
    std::string ticket = generateSecret();
    for (int round = 0; round < issueRounds; ++round) {
        std::vector<std::string> arguments{ttlMs_, std::to_string(config_.limits.maxLiveCodes), token, ticket};
        for (int i = 0; i < codeCandidates; ++i) {
            arguments.push_back(generateCode());
        }
        const auto reply = co_await run(issue_, std::move(arguments));
        if (granted(reply)) {
            co_return CodeGrant{textAt(reply, 1), std::move(token), std::move(ticket),
                                static_cast<std::uint64_t>(integerAt(reply, 2))};
        }
        // A refusal has two causes, told apart by this count. With a limit of 100, {0, 100} means
        // full and ends the loop, while {0, 40} means that all 16 candidates were taken and new
        // ones are worth drawing.
        liveCodes_ = static_cast<std::size_t>(integerAt(reply, 1));
        if (liveCodes_ >= config_.limits.maxLiveCodes) {
            break;
        }
    }
    co_return std::nullopt;
}

// The secret drawn in the argument list becomes the joiner's token only if the script does not
// keep the one presented, so the grant takes its token from the reply.
asio::awaitable<JoinOutcome> RedisStore::join(std::string code, std::string accessToken)
{
    std::string ticket = generateSecret();
    const auto graceMs = std::chrono::milliseconds(CodeRegistry::ticketGrace).count();
    std::vector<std::string> arguments{code, accessToken, generateSecret(), ticket, ttlMs_, std::to_string(graceMs)};
    const auto reply = co_await run(join_, std::move(arguments));
    if (!granted(reply)) {
        // Status 2 means that another joiner holds the place; status 0, an unknown or expired
        // code, leaves inUse false and the grant empty.
        co_return JoinOutcome{.inUse = integerAt(reply, 0) == 2};
    }
    co_return JoinOutcome{.grant = CodeGrant{std::move(code), textAt(reply, 1), std::move(ticket),
                                             static_cast<std::uint64_t>(integerAt(reply, 2))},
                          .replaced = integerAt(reply, 3) == 1};
}

asio::awaitable<std::optional<TicketClaim>> RedisStore::redeem(std::string ticket)
{
    std::vector<std::string> arguments{std::move(ticket), ttlMs_};
    const auto reply = co_await run(redeem_, std::move(arguments));
    if (!granted(reply)) {
        co_return std::nullopt;
    }
    TicketClaim claim{textAt(reply, 1), integerAt(reply, 2) == 0 ? DeviceRole::issuer : DeviceRole::joiner,
                      static_cast<std::uint64_t>(integerAt(reply, 3))};
    // From here the timer renews the code. Each successful redeem needs one connectionClosed() to
    // match, or the code stays held by this instance.
    ++held_[claim.code];
    co_return claim;
}

// With issuer and joiner both on this instance the count goes from 2 to 1 and the code stays held;
// the second call removes it. A code that is not held is ignored.
void RedisStore::connectionClosed(const std::string& code, DeviceRole /*role*/)
{
    const auto found = held_.find(code);
    if (found == held_.end()) {
        return;
    }
    if (--found->second == 0) {
        held_.erase(found);
    }
    // The code's time to live starts again from now.
    runDetached(touch_, {ttlMs_, code});
}

// The prefix keeps the two limits apart for the same address; the script puts "tessaport:rate:" in
// front.
std::string RedisStore::rateCounter(RateLimit limit, const std::string& address) const
{
    return (limit == RateLimit::newCodes ? "new:" : "failed:") + address;
}

// Adds pairs of counter and limit, the order in which the take script reads them. A failed join
// counts against its address and against all addresses together, so it adds two pairs.
void RedisStore::appendRateCounters(std::vector<std::string>& arguments, RateLimit limit,
                                    const std::string& address) const
{
    if (limit == RateLimit::newCodes) {
        arguments.insert(arguments.end(),
                         {rateCounter(limit, address), std::to_string(config_.limits.newCodesPerMinute)});
        return;
    }
    arguments.insert(arguments.end(),
                     {rateCounter(limit, address), std::to_string(config_.limits.failedJoinsPerMinute),
                      rateCounter(limit, std::string(allAddresses)),
                      std::to_string(config_.limits.failedJoinsPerMinuteInAll)});
}

// The window goes to the script in milliseconds, but the wait comes back in whole seconds. Nothing
// returned means that the event was counted. The instance name in front of the number keeps events
// of different instances distinct.
asio::awaitable<std::optional<std::chrono::seconds>> RedisStore::take(RateLimit limit, std::string address)
{
    std::vector<std::string> arguments{std::to_string(rateWindow.count() * 1000),
                                       instance_ + ":" + std::to_string(nextEvent_++)};
    appendRateCounters(arguments, limit, address);
    // This script answers with a bare integer, so the array helpers do not apply.
    const auto reply = co_await run(take_, std::move(arguments));
    if (reply.kind != RedisReply::Kind::integer) {
        throw std::runtime_error("unexpected answer from Redis");
    }
    if (reply.integer <= 0) {
        co_return std::nullopt;
    }
    co_return std::chrono::seconds(reply.integer);
}

// Has to name the same counters that take() raised for this limit, or the address and the total
// drift apart.
asio::awaitable<void> RedisStore::giveBack(RateLimit limit, std::string address)
{
    std::vector<std::string> counters{rateCounter(limit, address)};
    if (limit == RateLimit::failedJoins) {
        counters.push_back(rateCounter(limit, std::string(allAddresses)));
    }
    co_await run(giveBack_, std::move(counters));
}

std::string RedisStore::connectionName(std::uint64_t id) const
{
    return instance_ + ":" + std::to_string(id);
}

// Registers the peer, has Redis record the connection and hands over what was already waiting. The
// membership returned is what relay() and detach() later need to name this connection.
asio::awaitable<RelayMembership> RedisStore::attach(std::string code, DeviceRole role, std::weak_ptr<RelayPeer> peer)
{
    const std::uint64_t id = nextId_++;
    // Known before Redis records it, so that no notice for it is missed.
    attachments_[id] = Attachment{code, role, std::move(peer)};
    // A newer connection for the same place takes over the entry; the older one stays in
    // attachments_ until it is detached.
    places_[placeKey(code, role)] = id;
    RelayMembership membership{std::move(code), role, id};
    RedisReply reply;
    try {
        std::vector<std::string> arguments{membership.code, roleNumber(role), connectionName(id), ttlMs_};
        reply = co_await run(attach_, std::move(arguments));
    } catch (...) {
        // Takes back the entries made above, so that a failed attach leaves nothing behind in the
        // maps.
        detach(membership);
        throw;
    }
    // closeAll() or detach() may have removed the entry during the wait, and then there is nobody
    // to deliver to.
    const auto found = attachments_.find(id);
    if (found == attachments_.end()) {
        co_return membership;
    }
    if (!granted(reply)) {
        // The code expired in the meantime.
        if (const auto current = found->second.peer.lock()) {
            current->close(RelayCloseReason::replaced);
        }
        co_return membership;
    }
    // The first element is the status 1; the messages start after it.
    deliver(found->second, reply.elements.begin() + 1, reply.elements.end());
    co_return membership;
}

// Frames that refusedFrame() rejects never reach Redis. For the rest the script alone decides,
// because only it sees the current partner and the size of the queue.
asio::awaitable<RelayOutcome> RedisStore::relay(RelayMembership from, std::string text)
{
    if (const auto refused = refusedFrame(text, from.code)) {
        co_return *refused;
    }
    std::vector<std::string> arguments{from.code,
                                       roleNumber(from.role),
                                       connectionName(from.id),
                                       std::move(text),
                                       std::to_string(config_.limits.maxQueuedMessages),
                                       std::to_string(config_.limits.maxQueuedBytes),
                                       ttlMs_};
    const auto reply = co_await run(relay_, std::move(arguments));
    if (reply.text == "passed") {
        co_return RelayOutcome::passed;
    }
    if (reply.text == "queued") {
        co_return RelayOutcome::queued;
    }
    if (reply.text == "left") {
        co_return RelayOutcome::droppedPeerLeft;
    }
    // Any answer not recognised above, "replaced" among them, counts as replaced.
    co_return reply.text == "full" ? RelayOutcome::droppedQueueFull : RelayOutcome::droppedReplaced;
}

// Does nothing the second time or after closeAll(), because the id is then unknown.
void RedisStore::detach(const RelayMembership& member)
{
    if (attachments_.erase(member.id) == 0) {
        return;
    }
    const auto place = places_.find(placeKey(member.code, member.role));
    // The place may already belong to a newer connection, whose entry must stay. The script makes
    // the same check in Redis.
    if (place != places_.end() && place->second == member.id) {
        places_.erase(place);
    }
    runDetached(detach_, {member.code, roleNumber(member.role), connectionName(member.id)});
}

void RedisStore::onMessage(std::string_view payload)
{
    if (payload.starts_with("d ")) {
        // "d <code> <role>": messages wait for this instance's connection there.
        const auto rest = payload.substr(2);
        const auto space = rest.find(' ');
        if (space == std::string_view::npos) {
            return;
        }
        // "d 1234 1" looks up "1234:1". No entry means that the connection has left this instance,
        // and the notice is ignored.
        const auto place = places_.find(std::string(rest.substr(0, space)) + ":" + std::string(rest.substr(space + 1)));
        if (place != places_.end()) {
            drain(place->second);
        }
    } else if (payload.starts_with("c ")) {
        // "c <instance>:<number>": that connection has been replaced through another.
        const auto name = payload.substr(2);
        const auto colon = name.find(':');
        std::uint64_t id = 0;
        // A name from another instance or without a number is ignored, since ids are unique only
        // within one instance.
        if (colon == std::string_view::npos || name.substr(0, colon) != instance_ ||
            std::from_chars(name.data() + colon + 1, name.data() + name.size(), id).ec != std::errc{}) {
            return;
        }
        const auto found = attachments_.find(id);
        if (found != attachments_.end()) {
            if (const auto peer = found->second.peer.lock()) {
                // Only closes the peer; the entries stay until detach() removes them.
                peer->close(RelayCloseReason::replaced);
            }
        }
    }
}

// Fetches the whole queue of one connection after a notice.
void RedisStore::drain(std::uint64_t id)
{
    const auto found = attachments_.find(id);
    if (found == attachments_.end()) {
        return;
    }
    Attachment& attachment = found->second;
    // One drain at a time keeps the messages in order.
    if (attachment.draining) {
        // One flag is enough for any number of notices, since the next drain takes all that has
        // gathered by then.
        attachment.drainAgain = true;
        return;
    }
    attachment.draining = true;
    runDetached(drain_, {attachment.code, roleNumber(attachment.role), connectionName(id)},
                [this, id](std::optional<RedisReply> reply) {
                    // Searched again by id, because the attachment may have been removed before
                    // the reply came.
                    const auto found = attachments_.find(id);
                    if (found == attachments_.end()) {
                        return;
                    }
                    Attachment& attachment = found->second;
                    // Must be cleared before drain() is called below, which would otherwise only
                    // set drainAgain and fetch nothing.
                    attachment.draining = false;
                    if (reply && reply->kind == RedisReply::Kind::array) {
                        deliver(attachment, reply->elements.begin(), reply->elements.end());
                    }
                    if (attachment.drainAgain) {
                        attachment.drainAgain = false;
                        drain(id);
                    }
                });
}

// Moves the texts out of the reply, so the range must not be read afterwards. If the peer no
// longer exists, the messages are dropped.
void RedisStore::deliver(const Attachment& attachment, std::vector<RedisReply>::iterator first,
                         std::vector<RedisReply>::iterator last)
{
    const auto peer = attachment.peer.lock();
    if (!peer) {
        return;
    }
    for (; first != last; ++first) {
        peer->deliver(std::move(first->text));
    }
}

// Gathers the peers and empties the maps before closing any, so that a detach() made from within
// close() finds nothing and cannot alter a map being walked. held_ is left to connectionClosed().
void RedisStore::closeAll(RelayCloseReason reason)
{
    std::vector<std::shared_ptr<RelayPeer>> peers;
    for (const auto& [id, attachment] : attachments_) {
        if (auto peer = attachment.peer.lock()) {
            peers.push_back(std::move(peer));
        }
    }
    attachments_.clear();
    places_.clear();
    for (const auto& peer : peers) {
        peer->close(reason);
    }
}

// Renews each held code and sets the timer for the next round, even while Redis is down: those
// commands are dropped and the next round tries again.
void RedisStore::keepHeldCodesAlive()
{
    if (!link_) {
        return;
    }
    // An instance that dies stops renewing, and its codes then expire as idle ones.
    std::vector<std::string> arguments{ttlMs_};
    for (const auto& [code, connections] : held_) {
        arguments.push_back(code);
        // The time to live takes the first slot, so more than 1000 arguments means 1000 codes. For
        // 2500 held codes this sends two full batches and leaves 500 for the call below.
        if (arguments.size() > touchBatch) {
            runDetached(touch_, std::exchange(arguments, {ttlMs_}));
        }
    }
    // A single argument is just the time to live, with no code to renew.
    if (arguments.size() > 1) {
        runDetached(touch_, std::move(arguments));
    }
    link_->leaseTimer.expires_after(leaseInterval(config_.codeTtl));
    link_->leaseTimer.async_wait([this](boost::system::error_code error) {
        // Cancelling the timer in shutDown() ends the wait with an error, which stops the chain.
        if (!error) {
            keepHeldCodesAlive();
        }
    });
}

} // namespace tessaport
