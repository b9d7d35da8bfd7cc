/*
 * Finds the offer made for the same code and joins its slot. It sends a fresh share, checks the
 * proof of each returned offer in turn, and answers the first match with its own proof. To the
 * caller's query it adds only the share and later the proof.
 */
#include "connection/proven_join.hpp"

#include "common/debug_log.hpp"
#include "connection/code_authentication.hpp"
#include "connection/http_api_client.hpp"
#include "wire/code_offer.hpp"

namespace tessaport {
namespace {

constexpr unsigned notFoundStatus = 404;

} // namespace

boost::asio::awaitable<std::optional<ApiAnswer>> joinByProof(HttpApiClient& client, const std::string& code,
                                                             ApiClient::Query query)
{
    const ApiAnswer unknown{AnswerKind::unknownCode, {}};
    CodeAuthentication authentication(code, false);
    ApiClient::Query search = query;
    search.emplace_back(shareQuery, authentication.ownShare());
    const auto body = co_await client.getObject(std::string(findPath), std::move(search));
    if (!body) {
        // A server answers "not found" for a path it does not serve; a
        // sender's rendezvous that holds this asker back answers otherwise.
        co_return client.lastStatus() == notFoundStatus ? std::nullopt : std::optional(unknown);
    }
    for (const CodeOffer& offer : readCodeOffers(*body)) {
        // Mirrors offersFor, which passes the slot as its own id and empty text as the peer's;
        // both sides must use the same pair.
        const auto key = authentication.keyWith(offer.share, "", offer.slot);
        if (!key) {
            continue;
        }
        const auto confirmation = key->confirmation(receiverEnd, rendezvousEnd);
        if (!sameProof(offer.proof, confirmation.expectedProof)) {
            continue;
        }
        debugLog("an offer proved the code");
        // Moving out of query inside the loop is fine because this pass always leaves the
        // function.
        ApiClient::Query join = std::move(query);
        join.emplace_back(proofQuery, confirmation.ownProof);
        ApiAnswer answer = co_await client.get(slotJoinPath(offer.slot), std::move(join));
        answer.provenEndpoint = true;
        co_return answer;
    }
    co_return unknown;
}

} // namespace tessaport
