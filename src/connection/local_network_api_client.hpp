#pragma once

#include "connection/api_client.hpp"
#include "connection/rendezvous_settings.hpp"

#include <memory>
#include <string>

namespace tessaport {

// The API client when no API service is configured. A new code comes from
// the process's LocalKeyRegistry. A typed code is looked for, in this order:
// the tasks of this process, the endpoints of the same machine, then every
// endpoint that DNS-SD finds within the browse time, each asked as soon as it
// is found. The first that knows the code answers; its relay URL names the
// address this side reached.
class LocalNetworkApiClient : public ApiClient {
public:
    LocalNetworkApiClient(RendezvousSettings settings, std::string accessToken);
    ~LocalNetworkApiClient() override;

    boost::asio::awaitable<ApiAnswer> get(std::string path, Query query) override;
    void cancel() override;
    bool networkUnsearched() const override { return networkUnsearched_; }

private:
    struct Search;

    RendezvousSettings settings_;
    std::string accessToken_;
    std::shared_ptr<Search> search_; // the search in progress
    bool cancelled_ = false;
    bool networkUnsearched_ = false;
};

} // namespace tessaport
