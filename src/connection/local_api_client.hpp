#pragma once

#include "connection/api_client.hpp"

#include <string>

namespace tessaport {

// The API client used when no API service is configured: the process's
// LocalKeyRegistry answers. The query is not needed there.
class LocalApiClient : public ApiClient {
public:
    explicit LocalApiClient(std::string accessToken = {}) : accessToken_(std::move(accessToken)) {}

    boost::asio::awaitable<ApiAnswer> get(std::string path, Query query) override;

private:
    std::string accessToken_;
};

} // namespace tessaport
