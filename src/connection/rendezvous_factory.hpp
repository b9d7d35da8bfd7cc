#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <string>

namespace tessaport {

class ApiClient;
class LocalRendezvous;
class SignalingTransport;
struct RendezvousSettings;

// The configured API service; else the sender's own rendezvous when it serves
// one; else the search of this process, this machine and the local network.
std::unique_ptr<ApiClient> makeApiClient(const RendezvousSettings& settings, const std::string& accessToken,
                                         const LocalRendezvous* ownRendezvous);
// The WebSocket kind for a non-empty server URL, else the in-process kind.
// `caFile`: see makeTlsClientContext.
std::shared_ptr<SignalingTransport> makeSignalingTransport(boost::asio::any_io_executor executor,
                                                           const std::string& serverUrl,
                                                           const std::string& caFile = {});
// The lower-case name of this operating system, as sent to the API service.
std::string operatingSystemName();

} // namespace tessaport
