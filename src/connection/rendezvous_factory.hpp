#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <string>

namespace tessaport {

class ApiClient;
class SignalingTransport;

// The configured API service (TESSAPORT_API_URL), or the in-process one when
// none is configured.
std::unique_ptr<ApiClient> makeApiClient(const std::string& accessToken);
// The WebSocket kind for a non-empty server URL, else the in-process kind.
std::shared_ptr<SignalingTransport> makeSignalingTransport(boost::asio::any_io_executor executor,
                                                           const std::string& serverUrl);
// The lower-case name of this operating system, as sent to the API service.
std::string operatingSystemName();

} // namespace tessaport
