/*
 * Passes API requests to one HTTP client, except that a path which joins a code is first tried
 * through joinByProof.
 */
#include "connection/named_endpoint_api_client.hpp"

#include "connection/proven_join.hpp"
#include "wire/api_paths.hpp"

namespace tessaport {

NamedEndpointApiClient::NamedEndpointApiClient(std::string baseUrl, std::string accessToken, std::string caFile)
    : http_(std::move(baseUrl), std::move(accessToken), HttpApiClient::defaultStepLimit, std::move(caFile))
{
}

boost::asio::awaitable<ApiAnswer> NamedEndpointApiClient::get(std::string path, Query query)
{
    const auto joined = joinedCode(path);
    if (!joined) {
        co_return co_await http_.get(std::move(path), std::move(query));
    }
    // An empty result leads to the plain request below, which is why path and query are not moved
    // yet.
    if (auto answer = co_await joinByProof(http_, std::string(*joined), query)) {
        co_return std::move(*answer);
    }
    co_return co_await http_.get(std::move(path), std::move(query));
}

} // namespace tessaport
