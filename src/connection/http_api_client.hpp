#pragma once

#include "connection/api_client.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tessaport {

// Asks the configured API service over HTTPS, or plain HTTP for a server on
// the local network. Name lookup, connect, TLS handshake, sending and the
// answer each have their own time limit, so an unreachable service fails
// instead of holding the transfer.
class HttpApiClient : public ApiClient {
public:
    static constexpr std::chrono::seconds defaultStepLimit{10};

    // `baseUrl` ends in "/"; the request's path goes after it. The token is
    // sent as a bearer token when it is not empty. `caFile`: see makeTlsClientContext.
    HttpApiClient(std::string baseUrl, std::string accessToken,
                  std::chrono::steady_clock::duration stepLimit = defaultStepLimit, std::string caFile = {});
    ~HttpApiClient() override;

    // Status 200: the body, which must be a JSON object. Status 400-499: the
    // code is not known. Throws for any other status and for a failed exchange.
    boost::asio::awaitable<ApiAnswer> get(std::string path, Query query) override;
    // The same exchange for an answer of another shape: the body's object, or
    // nullopt for status 400-499.
    boost::asio::awaitable<std::optional<Json>> getObject(std::string path, Query query);
    void cancel() override;
    // The status of the latest answer; 0 before the first.
    unsigned lastStatus() const { return lastStatus_; }

private:
    struct Exchange;

    boost::asio::awaitable<std::optional<Json>> send(std::shared_ptr<Exchange> exchange, std::string path, Query query);

    std::string baseUrl_;
    std::string accessToken_;
    std::chrono::steady_clock::duration stepLimit_;
    std::string caFile_;
    std::shared_ptr<Exchange> current_; // the get() in progress
    unsigned lastStatus_ = 0;
    bool cancelled_ = false;
};

} // namespace tessaport
