#pragma once

#include "connection/api_client.hpp"

namespace tessaport {

// The API client used when no API service is configured: the process's
// LocalKeyRegistry answers. The query is not needed there.
class LocalApiClient : public ApiClient {
public:
    boost::asio::awaitable<Json> get(std::string path, Query query) override;
};

} // namespace tessaport
