#include "connection/rendezvous_factory.hpp"

#include "connection/local_api_client.hpp"
#include "connection/local_signaling.hpp"

namespace tessaport {

std::unique_ptr<ApiClient> makeApiClient(const std::string& accessToken)
{
    return std::make_unique<LocalApiClient>(accessToken);
}

std::shared_ptr<SignalingTransport> makeSignalingTransport(boost::asio::any_io_executor executor,
                                                           const std::string& serverUrl)
{
    (void)serverUrl;
    return std::make_shared<LocalSignaling>(std::move(executor));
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
