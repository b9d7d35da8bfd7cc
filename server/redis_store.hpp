#pragma once

#include "server/redis_connection.hpp"
#include "server/rendezvous_store.hpp"
#include "server/server_config.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaport {

// The state kept in Redis, shared by every instance that uses the same Redis:
// a code issued by one instance can be joined through another, and the
// devices of a code reach each other whichever instances they are connected
// to. Each step is one Lua script; Redis expires what is no longer used.
// While Redis cannot be reached, calls throw StoreUnavailable and relay
// connections are closed.
class RedisStore final : public RendezvousStore {
public:
    RedisStore(boost::asio::any_io_executor executor, const ServerConfig& config, RedisAddress address,
               std::string password);
    ~RedisStore() override;

    boost::asio::awaitable<std::optional<CodeGrant>> reissue(std::string accessToken) override;
    boost::asio::awaitable<std::optional<CodeGrant>> issue() override;
    boost::asio::awaitable<JoinOutcome> join(std::string code, std::string accessToken) override;
    boost::asio::awaitable<std::optional<TicketClaim>> redeem(std::string ticket) override;
    void connectionClosed(const std::string& code, DeviceRole role) override;
    std::size_t liveCodes() const override { return liveCodes_; }

    boost::asio::awaitable<std::optional<std::chrono::seconds>> take(RateLimit limit, std::string address) override;
    boost::asio::awaitable<void> giveBack(RateLimit limit, std::string address) override;

    boost::asio::awaitable<RelayMembership> attach(std::string code, DeviceRole role,
                                                   std::weak_ptr<RelayPeer> peer) override;
    boost::asio::awaitable<RelayOutcome> relay(RelayMembership from, std::string text) override;
    void detach(const RelayMembership& member) override;

    void sweep() override {}
    void shutDown() override;

private:
    struct Script {
        std::string_view body;
        std::string sha;
    };
    // A relay connection of this instance.
    struct Attachment {
        std::string code;
        DeviceRole role = DeviceRole::issuer;
        std::weak_ptr<RelayPeer> peer;
        bool draining = false;
        bool drainAgain = false;
    };

    static Script script(std::string_view body);
    // Runs a script, loading it first when this Redis does not know it yet.
    boost::asio::awaitable<RedisReply> run(const Script& script, std::vector<std::string> arguments);
    void runDetached(const Script& script, std::vector<std::string> arguments,
                     RedisConnection::OnReply onReply = nullptr);
    std::vector<std::string> invocation(const Script& script, std::vector<std::string> arguments) const;
    bool available() const;
    void requireAvailable() const;

    std::string connectionName(std::uint64_t id) const;
    std::string rateCounter(RateLimit limit, const std::string& address) const;
    // Appends each counter that `limit` holds `address` back by, with its limit.
    void appendRateCounters(std::vector<std::string>& arguments, RateLimit limit, const std::string& address) const;
    void onMessage(std::string_view payload);
    void drain(std::uint64_t id);
    void deliver(const Attachment& attachment, std::vector<RedisReply>::iterator first,
                 std::vector<RedisReply>::iterator last);
    void closeAll(RelayCloseReason reason);
    void keepHeldCodesAlive();

    // What uses the event loop; let go of in shutDown(), before the loop goes.
    struct Link {
        Link(boost::asio::any_io_executor executor, const RedisAddress& address, const std::string& password);
        RedisConnection commands;
        RedisConnection events;
        boost::asio::steady_timer leaseTimer;
    };

    const ServerConfig& config_;
    std::string ttlMs_;
    std::string instance_;
    std::unique_ptr<Link> link_;
    std::size_t liveCodes_ = 0;
    std::uint64_t nextId_ = 1;
    std::uint64_t nextEvent_ = 1;
    // Codes with relay connections on this instance: they do not expire.
    std::unordered_map<std::string, std::size_t> held_;
    std::unordered_map<std::uint64_t, Attachment> attachments_;
    // "<code>:<role>" to the newest attachment there.
    std::unordered_map<std::string, std::uint64_t> places_;
    Script issue_;
    Script reissue_;
    Script join_;
    Script redeem_;
    Script touch_;
    Script take_;
    Script giveBack_;
    Script attach_;
    Script relay_;
    Script drain_;
    Script detach_;
};

// For ServerConfig::makeStore: a RedisStore at `address`.
StoreMaker redisStore(RedisAddress address, std::string password);

} // namespace tessaport
