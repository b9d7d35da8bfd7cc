#include "connection/rendezvous_factory.hpp"

#include "connection/http_api_client.hpp"
#include "connection/local_api_client.hpp"
#include "connection/local_signaling.hpp"
#include "connection/websocket_signaling.hpp"

#include <cstdlib>

namespace tessaport {
namespace {

constexpr const char* apiUrlVariable = "TESSAPORT_API_URL";

} // namespace

std::unique_ptr<ApiClient> makeApiClient(const std::string& accessToken)
{
    const char* apiUrl = std::getenv(apiUrlVariable);
    if (apiUrl == nullptr || *apiUrl == '\0') {
        return std::make_unique<LocalApiClient>(accessToken);
    }
    return std::make_unique<HttpApiClient>(apiUrl, accessToken);
}

std::shared_ptr<SignalingTransport> makeSignalingTransport(boost::asio::any_io_executor executor,
                                                           const std::string& serverUrl)
{
    if (serverUrl.empty()) {
        return std::make_shared<LocalSignaling>(std::move(executor));
    }
    return std::make_shared<WebSocketSignaling>(std::move(executor), serverUrl);
}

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
