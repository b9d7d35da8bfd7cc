#pragma once

#include "common/json.hpp"
#include "server/redis_address.hpp"
#include "wire/ice_server.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {

class CodeOffers;

// Time as the server sees it; replaceable so that expiry can be tested.
using ServerClock = std::function<std::chrono::steady_clock::time_point()>;

struct ServerLimits {
    std::size_t maxFrameBytes = 64 * 1024;
    // Messages waiting for a device that has not connected yet.
    std::size_t maxQueuedMessages = 256;
    std::size_t maxQueuedBytes = 1024 * 1024;
    std::size_t maxConnectionsPerAddress = 64;
    std::size_t maxConnections = 10000;
    std::size_t maxRequestHeaderBytes = 8 * 1024;
    // A tenth of the code space, so that a free code is always found quickly.
    std::size_t maxLiveCodes = 100000;
    std::size_t failedJoinsPerMinute = 20;
    // From all addresses together: whoever controls many addresses still gets
    // this many guesses a minute at the codes alive, and no more.
    std::size_t failedJoinsPerMinuteInAll = 600;
    std::size_t newCodesPerMinute = 60;
    std::chrono::seconds requestTimeout{30};
};

// A TURN relay that takes time-limited credentials minted from a shared secret.
struct TurnRelayConfig {
    // turn: or turns: URLs; none: answers carry no relay entry.
    std::vector<std::string> urls;
    // Shared with the TURN server; never logged.
    std::string secret;
    // Longer than a long transfer with its retries: the relay checks the expiry on every refresh.
    std::chrono::seconds credentialTtl{6 * 3600};
};

struct ServerConfig {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 8787;
    // How clients reach this server; empty: derived from where it listens.
    std::string publicUrl;
    // Extra static entries, after the STUN entries and the relay entry.
    IceServerList iceServers;
    std::vector<std::string> stunUrls;
    TurnRelayConfig turn;
    std::chrono::seconds codeTtl{600};
    // PEM files; both set serves HTTPS/WSS, both empty plain HTTP/WS.
    std::string certFile;
    std::string keyFile;
    ServerLimits limits;
    // Set: codes, tokens, limits and waiting messages live in this Redis and
    // are shared by every instance that uses it. Unset: all in this process.
    std::optional<RedisAddress> redis;
    std::string redisPassword;
    ServerClock clock = [] { return std::chrono::steady_clock::now(); };
    // A sender's own rendezvous: receivers find its codes without naming them.
    std::shared_ptr<CodeOffers> codeOffers;
};

} // namespace tessaport
