#include "connection/proven_join.hpp"

#include "common/debug_log.hpp"
#include "connection/code_authentication.hpp"
#include "connection/http_api_client.hpp"
#include "wire/code_offer.hpp"

namespace tessaport {

boost::asio::awaitable<ApiAnswer> joinByProof(HttpApiClient& client, const std::string& code, ApiClient::Query query)
{
    const ApiAnswer unknown{AnswerKind::unknownCode, {}};
    CodeAuthentication authentication(code, false);
    ApiClient::Query search = query;
    search.emplace_back(shareQuery, authentication.ownShare());
    const auto body = co_await client.getObject(std::string(findPath), std::move(search));
    if (!body) {
        co_return unknown;
    }
    for (const CodeOffer& offer : readCodeOffers(*body)) {
        const auto key = authentication.keyWith(offer.share, "", offer.slot);
        if (!key) {
            continue;
        }
        const auto confirmation = key->confirmation(receiverEnd, rendezvousEnd);
        if (!sameProof(offer.proof, confirmation.expectedProof)) {
            continue;
        }
        debugLog("an offer proved the code");
        ApiClient::Query join = std::move(query);
        join.emplace_back(proofQuery, confirmation.ownProof);
        co_return co_await client.get(slotJoinPath(offer.slot), std::move(join));
    }
    co_return unknown;
}

} // namespace tessaport
