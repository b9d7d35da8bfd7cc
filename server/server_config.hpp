#pragma once

#include "common/json.hpp"
#include "wire/ice_server.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace tessaport {

class CodeOffers;
class RendezvousStore;
struct ServerConfig;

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

// Makes the store of codes, tokens, limits and waiting messages; the server's
// own loop runs it.
using StoreMaker =
    std::function<std::unique_ptr<RendezvousStore>(boost::asio::any_io_executor executor, const ServerConfig& config)>;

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
    // Unset: all in this process. The program's Redis store shares them
    // between every instance that uses the same Redis.
    StoreMaker makeStore;
    ServerClock clock = [] { return std::chrono::steady_clock::now(); };
    // Where the server's lines go; unset: spdlog's default logger, the program's.
    std::shared_ptr<spdlog::logger> log;
    // A sender's own rendezvous: receivers find its codes without naming them.
    std::shared_ptr<CodeOffers> codeOffers;
};

} // namespace tessaport
