#include "server/rendezvous_server.hpp"
#include "server/server_config.hpp"

#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr const char* description =
    "tessaport-server: hands out six-digit codes and relays the signaling messages\n"
    "between the two devices of each code. One port serves the API (GET /key,\n"
    "GET /key/<code>) and the WebSocket relay (/signal); HTTPS/WSS with --cert and --key.";

// Stops the server on SIGINT or SIGTERM. The signals are blocked in every
// thread and taken by one waiting thread, so no handler runs inside the loop.
class SignalWaiter {
public:
    explicit SignalWaiter(tessaport::RendezvousServer& server)
    {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        thread_ = std::thread([this, &server] {
            int signal = 0;
            sigwait(&signals_, &signal);
            server.stop();
        });
    }

    ~SignalWaiter()
    {
        // Wakes the waiting thread when the server ended by itself.
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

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
    std::string iceServers = "[]";
    long long codeTtlSeconds = config.codeTtl.count();

    CLI::App app(description, "tessaport-server");
    app.add_option("--listen", config.listenAddress, "IP address to listen on")->capture_default_str();
    app.add_option("--port", config.port, "Port of the API and the relay (0 picks a free port)")
        ->capture_default_str();
    app.add_option("--public-url", config.publicUrl,
        "URL under which clients reach this server, e.g. https://rv.example.org:8443/; "
        "the relay URL handed to clients is built from it. Default: the listen address and port, "
        "or the request's Host header when listening on all addresses");
    app.add_option("--ice-servers", iceServers,
           "JSON array of ICE servers handed to clients, e.g. '[{\"urls\":\"stun:stun.example.org:3478\"}]'")
        ->capture_default_str();
    app.add_option("--code-ttl-seconds", codeTtlSeconds,
           "Seconds after which an idle code expires; an open relay connection keeps its code alive")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    auto* cert = app.add_option("--cert", config.certFile, "PEM certificate chain; with --key serves HTTPS/WSS")
                     ->check(CLI::ExistingFile);
    auto* key = app.add_option("--key", config.keyFile, "PEM private key of the certificate")
                    ->check(CLI::ExistingFile);
    cert->needs(key);
    key->needs(cert);
    app.set_version_flag("--version", TESSAPORT_VERSION);
    CLI11_PARSE(app, argc, argv);

    config.iceServers = tessaport::Json::parse(iceServers, nullptr, false);
    if (!config.iceServers.is_array()) {
        std::cerr << "--ice-servers: not a JSON array\n";
        return 1;
    }
    config.codeTtl = std::chrono::seconds(codeTtlSeconds);

    try {
        tessaport::RendezvousServer server(std::move(config));
        SignalWaiter waiter(server);
        server.run();
    } catch (const std::exception& error) {
        spdlog::critical("{}", error.what());
        return 1;
    }
    spdlog::info("stopped");
    return 0;
}
