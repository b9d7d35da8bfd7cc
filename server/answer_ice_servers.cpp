/*
 * Builds the ICE server list for one answer. The constructor prepares the STUN entries once; at()
 * copies them and adds what depends on the time. Without relay URLs no credentials are minted.
 */
#include "server/answer_ice_servers.hpp"

#include "server/turn_credentials.hpp"

namespace tessaport {

AnswerIceServers::AnswerIceServers(const ServerConfig& config) : turn_(config.turn), extraEntries_(config.iceServers)
{
    for (const auto& url : config.stunUrls) {
        stunEntries_.push_back(IceServer{.urls = url});
    }
}

IceServerList AnswerIceServers::at(std::chrono::system_clock::time_point now) const
{
    IceServerList list = stunEntries_;
    if (!turn_.urls.empty()) {
        // The expiry counts from `now`, so each answer's credentials get the full lifetime.
        const auto credentials = mintTurnCredentials(turn_.secret, now + turn_.credentialTtl);
        list.push_back(
            IceServer{.urls = turn_.urls, .username = credentials.username, .credential = credentials.credential});
    }
    list.insert(list.end(), extraEntries_.begin(), extraEntries_.end());
    return list;
}

} // namespace tessaport
