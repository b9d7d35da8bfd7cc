/*
 * Converts lists of ICE servers between JSON and IceServer values. Reading goes entry by entry
 * through readServer and judges the list itself more strictly than its entries. Writing uses only
 * the current member names, so an entry that was read from "url" goes out again as "urls". A lone
 * text stays a text and a list stays a list, because the variant keeps the form that arrived.
 */
#include "wire/ice_server.hpp"

#include "wire/json_member.hpp"

namespace tessaport {
namespace {

constexpr std::string_view urlsMember = "urls";
constexpr std::string_view oldUrlMember = "url";
constexpr std::string_view usernameMember = "username";
constexpr std::string_view credentialMember = "credential";

std::optional<IceServer> readServer(const Json& entry)
{
    if (!entry.is_object()) {
        return std::nullopt;
    }
    auto urls = entry.find(urlsMember);
    // Only a missing "urls" leads to the old name: an entry whose "urls" is a number is dropped
    // even if its "url" is a text.
    if (urls == entry.end()) {
        urls = entry.find(oldUrlMember);
    }
    IceServer server;
    if (urls != entry.end() && urls->is_string()) {
        server.urls = urls->get<std::string>();
    } else if (urls != entry.end() && urls->is_array()) {
        std::vector<std::string> list;
        for (const auto& url : *urls) {
            if (url.is_string()) {
                list.push_back(url.get<std::string>());
            }
        }
        // ["a", 5] keeps "a", while [5] or [] leaves nothing to connect to and drops the entry.
        if (list.empty()) {
            return std::nullopt;
        }
        server.urls = std::move(list);
    } else {
        return std::nullopt;
    }
    server.username = stringMember(entry, usernameMember);
    server.credential = stringMember(entry, credentialMember);
    return server;
}

} // namespace

std::vector<std::string> IceServer::urlList() const
{
    if (const auto* one = std::get_if<std::string>(&urls)) {
        return {*one};
    }
    return std::get<std::vector<std::string>>(urls);
}

Json iceServerListJson(const IceServerList& servers)
{
    Json list = Json::array();
    for (const auto& server : servers) {
        Json entry = Json::object();
        std::visit([&](const auto& urls) { entry[std::string(urlsMember)] = urls; }, server.urls);
        if (server.username) {
            entry[std::string(usernameMember)] = *server.username;
        }
        if (server.credential) {
            entry[std::string(credentialMember)] = *server.credential;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

std::optional<IceServerList> readIceServerList(const Json& list)
{
    IceServerList servers;
    if (list.is_null()) {
        return servers;
    }
    if (!list.is_array()) {
        return std::nullopt;
    }
    for (const auto& entry : list) {
        // A dropped entry does not fail the list, so [5] yields an empty list rather than nullopt.
        if (auto server = readServer(entry)) {
            servers.push_back(std::move(*server));
        }
    }
    return servers;
}

} // namespace tessaport
