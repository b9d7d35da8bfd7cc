#pragma once

#include "connection/api_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace tessaport {

class HttpApiClient;

// Joins `code` at a sender's own rendezvous without naming it, by the
// code-bound key exchange of wire/code_offer.hpp: what goes to the endpoint
// lets it test one guess at the code, nothing more. unknownCode when no offer
// there proves the code; none when the endpoint has no such search (a
// rendezvous server). Throws as HttpApiClient::get.
boost::asio::awaitable<std::optional<ApiAnswer>> joinByProof(HttpApiClient& client, const std::string& code,
                                                             ApiClient::Query query);

} // namespace tessaport
