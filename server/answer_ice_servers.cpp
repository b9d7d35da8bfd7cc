#include "server/answer_ice_servers.hpp"

#include "server/turn_credentials.hpp"

namespace tessaport {

IceServerList::IceServerList(const ServerConfig& config)
    : stunEntries_(Json::array())
    , turn_(config.turn)
    , extraEntries_(config.iceServers)
{
    for (const auto& url : config.stunUrls) {
        stunEntries_.push_back(Json{{"urls", url}});
    }
}

Json IceServerList::at(std::chrono::system_clock::time_point now) const
{
    Json list = stunEntries_;
    if (!turn_.urls.empty()) {
        const auto credentials = mintTurnCredentials(turn_.secret, now + turn_.credentialTtl);
        list.push_back(Json{{"urls", turn_.urls}, {"username", credentials.username},
                            {"credential", credentials.credential}});
    }
    for (const auto& entry : extraEntries_) {
        list.push_back(entry);
    }
    return list;
}

} // namespace tessaport
