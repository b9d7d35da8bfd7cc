/*
 * Turns the command line into a ServerConfig, builds the server from it and runs it until a signal
 * or an error ends it. Options write into the config directly, or into local strings and numbers
 * that are checked and converted after parsing. A value that fails those later checks ends the
 * program with a message on standard error and exit code 1, before the server exists. The signal
 * thread is started after the server is built and joined before the server is destroyed.
 */
#include "server/listen_address.hpp"
#include "server/redis_address.hpp"
#include "server/redis_store.hpp"
#include "server/rendezvous_server.hpp"
#include "server/server_config.hpp"
#include "server/turn_credentials.hpp"

#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr const char* description =
    "tessaport-server: hands out six-digit codes and relays the signaling messages\n"
    "between the two devices of each code. One port serves the API (GET /key,\n"
    "GET /key/<code>) and the WebSocket relay (/signal); HTTPS/WSS with --tls-cert and --tls-key.\n"
    "When ready it prints \"listening on URL\" on standard output; logs go to standard error.";

// Stops the server on SIGINT or SIGTERM. The signals are blocked in every
// thread and taken by one waiting thread, so no handler runs inside the loop.
class SignalWaiter {
public:
    // Blocks the signals before starting the thread, which inherits the mask. A signal that comes
    // before the thread reaches sigwait stays pending and is taken then, so it is not lost.
    explicit SignalWaiter(tessaport::RendezvousServer& server)
    {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        thread_ = std::thread([this, &server] {
            int signal = 0;
            // Returns for either signal, and also for the one the destructor sends. stop() is
            // called in each case, so it has to bear a call after run() has returned.
            sigwait(&signals_, &signal);
            server.stop();
        });
    }

    ~SignalWaiter()
    {
        // Wakes the waiting thread when the server ended by itself.
        pthread_kill(thread_.native_handle(), SIGTERM);
        // The thread uses the server, so it has to end before the server does. Destroying a thread
        // that was not joined would also terminate the process.
        thread_.join();
    }

    // The thread keeps a pointer to this object, so the object must stay where it is; deleting the
    // copies rules out moves too.
    SignalWaiter(const SignalWaiter&) = delete;
    SignalWaiter& operator=(const SignalWaiter&) = delete;

private:
    sigset_t signals_{};
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv)
{
    tessaport::ServerConfig config;
    auto& limits = config.limits;
    // The config's own defaults become the starting values, so the help text shows them and an
    // option left out keeps them.
    std::string listen = config.listenAddress + ":" + std::to_string(config.port);
    std::string iceServers = "[]";
    long long codeTtlSeconds = config.codeTtl.count();
    std::string turnSecretFile;
    long long turnTtlSeconds = config.turn.credentialTtl.count();
    std::string redisUrl;
    std::string redisPasswordFile;

    CLI::App app(description, "tessaport-server");
    app.add_option("--listen", listen,
                   "HOST:PORT to listen on, an IP address; IPv6 in brackets ([::1]:8787); port 0 picks a free port")
        ->capture_default_str();
    auto* cert = app.add_option("--tls-cert", config.certFile, "PEM certificate chain; with --tls-key serves HTTPS/WSS")
                     ->check(CLI::ExistingFile);
    auto* key =
        app.add_option("--tls-key", config.keyFile, "PEM private key of the certificate")->check(CLI::ExistingFile);
    // Each needs the other, so a certificate without a key, or a key without a certificate, is
    // refused at parsing.
    cert->needs(key);
    key->needs(cert);
    app.add_option("--public-url", config.publicUrl,
                   "URL under which clients reach this server, e.g. https://rv.example.org:8443/; "
                   "the relay URL handed to clients is built from it. Default: the listen address and port, "
                   "or the request's Host header when listening on all addresses");
    app.add_option("--ice-servers", iceServers,
                   "JSON array of ICE servers handed to clients, e.g. '[{\"urls\":\"stun:stun.example.org:3478\"}]'")
        ->capture_default_str();
    app.add_option("--stun-urls", config.stunUrls, "STUN servers handed to clients, e.g. stun:turn.example.org:3478");
    auto* turnUrls = app.add_option("--turn-urls", config.turn.urls,
                                    "TURN relay URLs handed to clients with credentials minted per answer, e.g. "
                                    "turn:turn.example.org:3478?transport=udp turns:turn.example.org:5349");
    auto* turnSecret = app.add_option("--turn-secret-file", turnSecretFile,
                                      "File holding the secret shared with the TURN server (its static-auth-secret)")
                           ->check(CLI::ExistingFile);
    // URLs and secret come as a pair as well; the TTL may be given alone and then only changes a
    // default.
    turnUrls->needs(turnSecret);
    turnSecret->needs(turnUrls);
    app.add_option("--turn-ttl-seconds", turnTtlSeconds, "Seconds for which minted TURN credentials hold")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--code-ttl-seconds", codeTtlSeconds,
                   "Seconds after which an idle code expires; an open relay connection keeps its code alive")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--max-live-codes", limits.maxLiveCodes, "Codes alive at once (1 to 500000)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{500000}))
        ->capture_default_str();
    app.add_option("--new-codes-per-minute", limits.newCodesPerMinute, "New codes per client address and minute")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--failed-joins-per-minute", limits.failedJoinsPerMinute,
                   "Joins with an unknown code per client address and minute")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--failed-joins-per-minute-in-all", limits.failedJoinsPerMinuteInAll,
                   "Joins with an unknown code per minute from all addresses together")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--max-connections", limits.maxConnections, "Open connections in all")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--max-connections-per-address", limits.maxConnectionsPerAddress,
                   "Open connections per client address")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--max-frame-bytes", limits.maxFrameBytes, "Largest relayed WebSocket message")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--redis", redisUrl,
                   "redis://HOST:PORT/DB: keep codes, tokens, limits and waiting messages in this Redis, shared by "
                   "every instance that uses it. Default: in this process");
    // This need goes one way: a password file requires --redis, while --redis alone connects
    // without a password.
    app.add_option("--redis-password-file", redisPasswordFile, "File whose first line is the Redis password")
        ->check(CLI::ExistingFile)
        ->needs("--redis");
    app.set_version_flag("--version", TESSAPORT_VERSION);
    // Returns from main inside the macro: with code 0 after --help or --version, with an error
    // code after a bad option. The code below can count on the option checks having passed.
    CLI11_PARSE(app, argc, argv);

    const auto listenAddress = tessaport::parseListenAddress(listen);
    if (!listenAddress) {
        std::cerr << "--listen: not HOST:PORT with an IP address: " << listen << "\n";
        return 1;
    }
    config.listenAddress = listenAddress->host;
    config.port = listenAddress->port;
    // Read as clients read them: entries without an address are left out.
    const auto extraIceServers = tessaport::Json::parse(iceServers, nullptr, false);
    // The parse is told not to throw: unreadable text gives a value that is no array, so it ends
    // in the same message as valid JSON of another kind.
    const auto readIceServers =
        extraIceServers.is_array() ? tessaport::readIceServerList(extraIceServers) : std::nullopt;
    if (!readIceServers) {
        std::cerr << "--ice-servers: not a JSON array\n";
        return 1;
    }
    config.iceServers = *readIceServers;
    config.codeTtl = std::chrono::seconds(codeTtlSeconds);
    config.turn.credentialTtl = std::chrono::seconds(turnTtlSeconds);
    if (!turnSecretFile.empty()) {
        try {
            config.turn.secret = tessaport::readTurnSecret(turnSecretFile);
        } catch (const std::exception& error) {
            std::cerr << "--turn-secret-file: " << error.what() << "\n";
            return 1;
        }
    }
    if (!redisUrl.empty()) {
        auto address = tessaport::parseRedisUrl(redisUrl);
        if (!address) {
            std::cerr << "--redis: not redis://HOST:PORT/DB: " << redisUrl << "\n";
            return 1;
        }
        // Stays empty when no file is given or its first line is empty, and then the connection
        // sends no AUTH.
        std::string password;
        if (!redisPasswordFile.empty()) {
            std::ifstream file(redisPasswordFile);
            std::getline(file, password);
            // getline drops the newline but not the carriage return of a file with CRLF line ends,
            // which would otherwise count as part of the password.
            if (!password.empty() && password.back() == '\r') {
                password.pop_back();
            }
        }
        config.makeStore = tessaport::redisStore(std::move(*address), std::move(password));
    }

    // Standard output carries only the line that says the server is ready.
    spdlog::set_default_logger(spdlog::stderr_color_mt("tessaport-server"));
    try {
        // The order of these two objects matters: they are destroyed in reverse, so the waiter has
        // joined its thread while the server is still there to be stopped. If run() throws, this
        // happens before the handler logs the error.
        tessaport::RendezvousServer server(std::move(config));
        SignalWaiter waiter(server);
        // endl flushes, so a program reading this through a pipe gets the line at once and not
        // when the buffer fills.
        std::cout << "listening on " << server.url() << std::endl;
        server.run();
    } catch (const std::exception& error) {
        spdlog::critical("{}", error.what());
        return 1;
    }
    spdlog::info("stopped");
    return 0;
}
