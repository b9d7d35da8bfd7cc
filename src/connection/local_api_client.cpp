/*
 * Answers synchronously inside a coroutine, so a wrong path throws only when awaited.
 */
#include "connection/local_api_client.hpp"

#include "connection/local_key_registry.hpp"

namespace tessaport {

boost::asio::awaitable<ApiAnswer> LocalApiClient::get(std::string path, Query)
{
    co_return LocalKeyRegistry::instance().answer(path, accessToken_);
}

} // namespace tessaport
