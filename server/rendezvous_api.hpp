#pragma once

#include "server/answer_ice_servers.hpp"
#include "server/code_offers.hpp"
#include "server/code_registry.hpp"
#include "server/refusal_log.hpp"
#include "server/rendezvous_store.hpp"
#include "server/request_target.hpp"
#include "server/server_config.hpp"
#include "server/signal_url.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaport {

struct ApiRequest {
    std::string_view method;
    std::string_view target;
    std::string_view authorization;
    std::string_view host;
    // The client's key for rate limits (see clientAddressKey).
    std::string clientAddress;
};

struct ApiReply {
    unsigned status = 200;
    std::string body;
    std::optional<std::chrono::seconds> retryAfter;
};

inline constexpr std::string_view badRequestText = "bad request";

// A failure answer: {"error": text}.
ApiReply failureReply(unsigned status, std::string_view text);

// Answers the plain HTTP requests: "/key" issues a code, "/key/<code>" joins
// one; with code offers also "/find" and "/join/<slot>".
class RendezvousApi {
public:
    RendezvousApi(RendezvousStore& store, SignalUrl signalUrl, const ServerConfig& config);

    // The request's strings must stay valid until the answer is there.
    boost::asio::awaitable<ApiReply> handle(const ApiRequest& request);
    // Logs the held-back requests counted in the last interval.
    void flushLogs()
    {
        heldBackCodes_.flush();
        heldBackJoins_.flush();
    }

private:
    boost::asio::awaitable<ApiReply> issue(const ApiRequest& request);
    boost::asio::awaitable<ApiReply> join(const ApiRequest& request, std::string_view code);
    boost::asio::awaitable<ApiReply> find(const ApiRequest& request, const RequestTarget& target);
    boost::asio::awaitable<ApiReply> joinSlot(const ApiRequest& request, const RequestTarget& target,
                                              std::string_view slot);
    // Counts the request as a failed join, or a 429 reply while the client's
    // failed joins hold it back.
    boost::asio::awaitable<std::optional<ApiReply>> takeGuess(const ApiRequest& request);
    // A join whose guess takeGuess() has counted; uncounted when it succeeds.
    boost::asio::awaitable<ApiReply> joinCounted(const ApiRequest& request, std::string_view code);
    boost::asio::awaitable<JoinOutcome> joinWhenFree(std::string code, std::string accessToken);
    boost::asio::awaitable<void> countFailedProofs();
    static ApiReply heldBackReply(std::chrono::seconds wait);
    ApiReply answer(const CodeGrant& grant, bool initiator, std::string_view host) const;

    RendezvousStore& store_;
    SignalUrl signalUrl_;
    AnswerIceServers iceServers_;
    std::shared_ptr<CodeOffers> offers_;
    // Who last joined each code here, to whom a failed channel proof counts.
    std::unordered_map<std::string, std::string> joinerAddresses_;
    std::shared_ptr<spdlog::logger> log_;
    RefusalLog heldBackCodes_;
    RefusalLog heldBackJoins_;
};

} // namespace tessaport
