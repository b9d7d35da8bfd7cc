#pragma once

#include "connection/http_api_client.hpp"

namespace tessaport {

// The API service the user named: a rendezvous server, or a sender's own
// rendezvous whose address the sender printed. A join asks there by the
// code-bound exchange first, so that a sender never hears the code from its
// receiver; only an endpoint without that search, a server, is given the code.
class NamedEndpointApiClient : public ApiClient {
public:
    NamedEndpointApiClient(std::string baseUrl, std::string accessToken, std::string caFile);

    boost::asio::awaitable<ApiAnswer> get(std::string path, Query query) override;
    void cancel() override { http_.cancel(); }

private:
    HttpApiClient http_;
};

} // namespace tessaport
