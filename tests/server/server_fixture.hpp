/*
 * Gives each test its own server on a free port, with helpers that play the two devices: one is
 * issued a code, the other joins with it, and both open a relay from the URL in their answer.
 * SetUp starts the server before the client, which needs its port, and TearDown undoes this in
 * reverse. The helpers work only between the two.
 */
#pragma once

#include "server/test_server.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaport::test {

// A running server and a client for it. Fixtures that need other settings
// override config().
class ServerTest : public ::testing::Test {
protected:
    virtual ServerConfig config() const
    {
        ServerConfig config;
        config.iceServers = {IceServer{.urls = "stun:stun.example.org:3478"}};
        return config;
    }

    void SetUp() override
    {
        // Called here and not in a constructor, where a derived class's config() would not be
        // reached yet.
        server_.emplace(config());
        client_.emplace(server_->port());
    }

    void TearDown() override
    {
        client_.reset();
        server_.reset();
    }

    TestServer& server() { return *server_; }
    TestClient& client() { return *client_; }

    HttpAnswer issue(const std::string& accessToken = {})
    {
        return client().get("/key?uuid=5d3f0c1e&os=linux", accessToken);
    }

    HttpAnswer join(const std::string& code, const std::string& accessToken = {})
    {
        return client().get("/key/" + code + "?uuid=8a21b7c4&os=android", accessToken);
    }

    RelayClient connect(const HttpAnswer& answer)
    {
        return RelayClient(client(), answer.body.at("signalserver").get<std::string>());
    }

    // at() throws when the field is missing, so a refused request ends the test here.
    static std::string codeOf(const HttpAnswer& answer) { return answer.body.at("key").get<std::string>(); }
    static std::string tokenOf(const HttpAnswer& answer) { return answer.body.at("access_token").get<std::string>(); }
    static std::string urlOf(const HttpAnswer& answer) { return answer.body.at("signalserver").get<std::string>(); }

    // A signaling message as the devices send it.
    static Json message(const std::string& type, const std::string& uuid, const std::string& code,
                        Json extra = Json::object())
    {
        Json result{{"type", type}, {"uuid", uuid}, {"key", code}};
        for (auto& [name, value] : extra.items()) {
            // Extra fields are set last and replace the standard ones of the same name.
            result[name] = value;
        }
        return result;
    }

private:
    std::optional<TestServer> server_;
    std::optional<TestClient> client_;
};

} // namespace tessaport::test
