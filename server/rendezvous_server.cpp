/*
 * Builds the listening server and runs it on one event loop. The constructor checks the
 * configuration, binds the port, loads the certificate and only then creates the shared state,
 * since the signal URL may need the bound port. run() starts two coroutines: one accepts
 * connections and spawns a session for those that get a slot, the other wakes every ten seconds to
 * sweep the store and write out the counted refusals. Both loops and the sessions use the same
 * state, so it has to outlive the event loop.
 */
#include "server/rendezvous_server.hpp"

#include "common/with_error.hpp"
#include "server/client_address.hpp"
#include "server/http_session.hpp"
#include "server/refusal_log.hpp"
#include "server/server_state.hpp"
#include "server/signal_url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tessaport {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds sweepInterval{10};
// Pause after a failed accept (e.g. out of file descriptors) instead of spinning.
constexpr std::chrono::milliseconds acceptBackoff{100};
constexpr std::size_t maxAllowedLiveCodes = 500000;
constexpr RefusalLog::Kind refusedConnectionKind{"connection from ", " refused: too many connections", "refused",
                                                 "connection", "connections"};

// co_spawn() calls the returned handler when a coroutine ends, with a null pointer if it ended
// normally. Rethrowing gives access to the exception's type and text. The handler keeps the log
// alive through its own pointer.
auto logFailureTo(std::shared_ptr<spdlog::logger> log)
{
    return [log = std::move(log)](std::exception_ptr failure) {
        if (!failure) {
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            log->error("connection failed: {}", error.what());
        } catch (...) {
            log->error("connection failed");
        }
    };
}

void validate(const ServerConfig& config)
{
    // True when exactly one of the two is set; both empty means plain HTTP.
    if (config.certFile.empty() != config.keyFile.empty()) {
        throw std::invalid_argument("a certificate needs its key and a key its certificate");
    }
    for (const auto& url : config.stunUrls) {
        if (!url.starts_with("stun:") && !url.starts_with("stuns:")) {
            throw std::invalid_argument("not a stun: or stuns: URL: " + url);
        }
    }
    for (const auto& url : config.turn.urls) {
        if (!url.starts_with("turn:") && !url.starts_with("turns:")) {
            throw std::invalid_argument("not a turn: or turns: URL: " + url);
        }
    }
    if (!config.turn.urls.empty() && (config.turn.secret.empty() || config.turn.credentialTtl.count() <= 0)) {
        throw std::invalid_argument("a TURN relay needs its shared secret and a positive credential lifetime");
    }
    if (config.codeTtl.count() <= 0) {
        throw std::invalid_argument("the code time to live must be positive");
    }
    if (config.limits.maxLiveCodes == 0 || config.limits.maxLiveCodes > maxAllowedLiveCodes) {
        throw std::invalid_argument("the number of live codes must be between 1 and 500000");
    }
}

std::optional<asio::ssl::context> makeTlsContext(const ServerConfig& config)
{
    if (config.certFile.empty()) {
        return std::nullopt;
    }
    asio::ssl::context tls(asio::ssl::context::tls_server);
    // With the older protocols switched off, TLS 1.2 and newer remain.
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                    asio::ssl::context::single_dh_use);
    try {
        tls.use_certificate_chain_file(config.certFile);
        tls.use_private_key_file(config.keyFile, asio::ssl::context::pem);
    } catch (const boost::system::system_error& error) {
        throw std::runtime_error("cannot use the certificate or key: " + std::string(error.what()));
    }
    return tls;
}

} // namespace

struct RendezvousServer::Impl {
    // Declared first so that it outlives the I/O context, whose destruction
    // ends the sessions that still use it.
    std::optional<ServerState> state;
    // The hint of 1 tells Asio that a single thread runs the loop. Handlers then run one at a
    // time, so the code here needs no locks between them.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer sweepTimer{io};
    std::optional<RefusalLog> refusedConnections; // with the state's log
    std::uint16_t port = 0;
    std::string url;

    ~Impl()
    {
        // Outside connections of the state go while the loop they use still exists.
        if (state) {
            state->store->shutDown();
        }
    }

    asio::awaitable<void> acceptLoop()
    {
        for (;;) {
            // The peer's address comes with the accepted connection, without asking the socket for it.
            tcp::endpoint peer;
            auto [error, socket] = co_await acceptor.async_accept(peer, withError);
            // An aborted accept means that the acceptor was closed or cancelled, so the loop ends;
            // after other errors it pauses and tries again.
            if (error == asio::error::operation_aborted) {
                co_return;
            }
            if (error) {
                state->config.log->warn("accept failed: {}", error.message());
                asio::steady_timer pause(io, acceptBackoff);
                co_await pause.async_wait(withError);
                continue;
            }
            admit(std::move(socket), peer);
        }
    }

    void admit(tcp::socket socket, const tcp::endpoint& peer)
    {
        // A slot that is granted moves on into the session's coroutine, so the admission lasts
        // beyond this call.
        auto slot = state->connections.admit(clientAddressKey(peer.address()));
        if (!slot) {
            refusedConnections->refused(peer.address().to_string());
            return; // the socket closes as it goes out of scope
        }
        boost::system::error_code error;
        // Small writes go out at once instead of being gathered. A failure is ignored, as the
        // connection works without the option, only with more delay.
        socket.set_option(tcp::no_delay(true), error);
        asio::co_spawn(io, runHttpSession(std::move(socket), peer, *state, std::move(*slot)),
                       logFailureTo(state->config.log));
    }

    asio::awaitable<void> sweepLoop()
    {
        for (;;) {
            sweepTimer.expires_after(sweepInterval);
            auto [error] = co_await sweepTimer.async_wait(withError);
            // The wait ends with an error when the timer is cancelled, and the loop ends with it.
            if (error) {
                co_return;
            }
            state->store->sweep();
            refusedConnections->flush();
            state->api.flushLogs();
        }
    }
};

RendezvousServer::RendezvousServer(ServerConfig config) : impl_(std::make_unique<Impl>())
{
    // Checked before a socket is opened, so a configuration refused here throws without having
    // taken the port.
    validate(config);
    boost::system::error_code error;
    const auto address = asio::ip::make_address(config.listenAddress, error);
    if (error) {
        throw std::invalid_argument("not an IP address to listen on: " + config.listenAddress);
    }
    const tcp::endpoint endpoint(address, config.port);
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        // On POSIX systems this lets a restarted server bind while old connections on the port
        // still linger.
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        throw std::runtime_error("cannot listen on " + config.listenAddress + ":" + std::to_string(config.port) + ": " +
                                 error.message());
    }
    // With port 0 in the configuration the system picks one, so the URLs below must use this value
    // and not config.port.
    impl_->port = acceptor.local_endpoint().port();

    auto tls = makeTlsContext(config);
    auto signalUrl = config.publicUrl.empty()
        ? SignalUrl::fromListenAddress(tls.has_value(), config.listenAddress, impl_->port)
        : SignalUrl::fromPublicUrl(config.publicUrl);
    // The colons of an IPv6 address would clash with the one before the port, so "::1" becomes
    // "[::1]".
    const auto host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    impl_->url = (tls ? "https://" : "http://") + host + ":" + std::to_string(impl_->port) + "/";
    // The configuration, the signal URL and the TLS context are moved away here, so whatever reads
    // them has to come earlier; the next line takes the log from the state for that reason.
    impl_->state.emplace(std::move(config), std::move(signalUrl), std::move(tls), impl_->io.get_executor());
    impl_->refusedConnections.emplace(refusedConnectionKind, impl_->state->config.log);
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
RendezvousServer::~RendezvousServer() = default;

std::uint16_t RendezvousServer::port() const
{
    return impl_->port;
}

std::string RendezvousServer::url() const
{
    return impl_->url;
}

void RendezvousServer::run()
{
    // While the two loops run they keep work pending, so io.run() does not return for lack of
    // connections.
    asio::co_spawn(impl_->io, impl_->acceptLoop(), logFailureTo(impl_->state->config.log));
    asio::co_spawn(impl_->io, impl_->sweepLoop(), logFailureTo(impl_->state->config.log));
    impl_->io.run();
}

void RendezvousServer::stop()
{
    impl_->io.stop();
}

} // namespace tessaport
