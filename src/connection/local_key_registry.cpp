/*
 * Maps the two request paths onto CodeRegistry calls and keeps a separate table of endpoint URLs.
 * answer() gets a grant by reissuing, issuing or joining, redeems its ticket at once and wraps it
 * into the reply. The two parts have a mutex each and no method takes both, so they cannot block
 * each other.
 */
#include "connection/local_key_registry.hpp"

#include "server/code_registry.hpp"
#include "wire/api_paths.hpp"

#include <stdexcept>

namespace tessaport {
namespace {

constexpr std::string_view kWrongUrl = "wrong url: ";
// Long enough never to come within a process's life.
constexpr std::chrono::seconds untilTheProcessEnds = std::chrono::hours(24 * 365 * 100);

} // namespace

LocalKeyRegistry::LocalKeyRegistry()
    : codes_(std::make_unique<CodeRegistry>([] { return std::chrono::steady_clock::now(); }, untilTheProcessEnds,
                                            ServerLimits{}.maxLiveCodes, [](const std::string&) {}))
{
}

LocalKeyRegistry::~LocalKeyRegistry() = default;

LocalKeyRegistry& LocalKeyRegistry::instance()
{
    // Initialisation of a local static is thread-safe, so concurrent first calls build one
    // registry.
    static LocalKeyRegistry registry;
    return registry;
}

ApiAnswer LocalKeyRegistry::answer(const std::string& path, const std::string& accessToken)
{
    const auto joined = joinedCode(path);
    if (path != keyPath && !joined) {
        throw std::runtime_error(std::string(kWrongUrl) + path);
    }
    // Held to the end, so that no other thread meets a code between its grant and the closing of
    // its connection.
    const std::lock_guard lock(codesMutex_);
    std::optional<CodeGrant> grant;
    DeviceRole role = DeviceRole::issuer;
    if (!joined) {
        // An empty token is not looked up. A token for which reissue() gives nothing falls through
        // to a new code.
        grant = accessToken.empty() ? std::nullopt : codes_->reissue(accessToken);
        if (!grant) {
            grant = codes_->issue();
        }
        if (!grant) {
            throw std::runtime_error("no free code");
        }
    } else {
        JoinOutcome outcome = codes_->join(*joined, accessToken);
        if (!outcome.grant) {
            return {outcome.inUse ? AnswerKind::codeInUse : AnswerKind::unknownCode, {}};
        }
        grant = std::move(outcome.grant);
        role = DeviceRole::joiner;
    }
    // No relay connection holds a code here: its ticket is used up at once,
    // so that another receiver may still take the code, as the process's
    // signaling lets it.
    codes_->redeem(grant->ticket);
    codes_->connectionClosed(grant->code, role);
    // "/key" gives initiator false and "/key/<code>" gives true: the joining side is the
    // initiator.
    return {AnswerKind::granted,
            RendezvousAnswer{
                .code = grant->code,
                .signalServer = {},
                .iceServers = {IceServer{.urls = std::string(kDefaultStunUrl)}},
                .initiator = role == DeviceRole::joiner,
                .accessToken = grant->accessToken,
            }};
}

void LocalKeyRegistry::publishEndpoint(const std::string& code, const std::string& apiUrl)
{
    const std::lock_guard lock(endpointsMutex_);
    // Publishing a code again replaces its URL.
    endpoints_[code] = apiUrl;
}

void LocalKeyRegistry::withdrawEndpoint(const std::string& code)
{
    const std::lock_guard lock(endpointsMutex_);
    endpoints_.erase(code);
}

std::optional<std::string> LocalKeyRegistry::endpointFor(const std::string& code) const
{
    const std::lock_guard lock(endpointsMutex_);
    const auto found = endpoints_.find(code);
    // The URL is copied out, so it stays valid after the lock is released.
    return found != endpoints_.end() ? std::optional(found->second) : std::nullopt;
}

} // namespace tessaport
