/*
 * Chooses the concrete API client and signaling transport, so that callers work with the
 * interfaces alone.
 */
#include "connection/rendezvous_factory.hpp"

#include "connection/http_api_client.hpp"
#include "connection/local_network_api_client.hpp"
#include "connection/local_rendezvous.hpp"
#include "connection/local_signaling.hpp"
#include "connection/named_endpoint_api_client.hpp"
#include "connection/rendezvous_settings.hpp"
#include "connection/websocket_signaling.hpp"

namespace tessaport {

std::unique_ptr<ApiClient> makeApiClient(const RendezvousSettings& settings, const std::string& accessToken,
                                         const LocalRendezvous* ownRendezvous)
{
    // Tested first, so a configured URL wins even when ownRendezvous is given.
    if (!settings.apiUrl.empty()) {
        return std::make_unique<NamedEndpointApiClient>(settings.apiUrl, accessToken, settings.caFile);
    }
    if (ownRendezvous != nullptr) {
        return std::make_unique<HttpApiClient>(ownRendezvous->loopbackUrl(), accessToken);
    }
    return std::make_unique<LocalNetworkApiClient>(settings, accessToken);
}

std::shared_ptr<SignalingTransport> makeSignalingTransport(boost::asio::any_io_executor executor,
                                                           const std::string& serverUrl, const std::string& caFile)
{
    // The in-process kind makes no TLS connection, so caFile is not used here.
    if (serverUrl.empty()) {
        return std::make_shared<LocalSignaling>(std::move(executor));
    }
    // The default step limit is spelled out only because caFile comes after it in the parameter
    // list.
    return std::make_shared<WebSocketSignaling>(std::move(executor), serverUrl, WebSocketSignaling::defaultStepLimit,
                                                caFile);
}

// Decided when compiling, not at run time; a system that is neither Windows nor Apple's reports
// "linux".
std::string operatingSystemName()
{
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

} // namespace tessaport
