/*
 * Runs the server with a freshly made self-signed certificate and takes one pairing through it
 * over TLS. The fixture writes certificate and key to a folder of its own, starts the server from
 * those files and gives the client the same certificate as its authority. The test then asks for a
 * key, looks that key up, opens both returned signalserver URLs as relay connections and sends a
 * message from one to the other.
 */
#include "server/self_signed_certificate.hpp"
#include "server/test_server.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("tessaport-server-tls-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
        const auto certificate = makeSelfSignedCertificate();
        // Each temporary stream closes its file at the end of its statement, so both files are
        // complete before the server is given their paths.
        std::ofstream(folder_ / "cert.pem") << certificate.certificatePem;
        std::ofstream(folder_ / "key.pem") << certificate.keyPem;

        ServerConfig config;
        config.certFile = (folder_ / "cert.pem").string();
        config.keyFile = (folder_ / "key.pem").string();
        server_.emplace(std::move(config));

        // The client trusts exactly this certificate.
        clientTls_.add_certificate_authority(boost::asio::buffer(certificate.certificatePem));
        // An SSL context does not verify its peer by default; without this line the test would
        // pass with whatever certificate the server showed.
        clientTls_.set_verify_mode(boost::asio::ssl::verify_peer);
        client_.emplace(server_->port(), &clientTls_);
    }

    void TearDown() override
    {
        client_.reset();
        server_.reset();
        fs::remove_all(folder_);
    }

    fs::path folder_;
    std::optional<TestServer> server_;
    // Declared before client_, which keeps a plain pointer to it, so it is destroyed after the
    // client.
    boost::asio::ssl::context clientTls_{boost::asio::ssl::context::tls_client};
    std::optional<TestClient> client_;
};

TEST_F(TlsTest, ServesTheApiAndTheRelayOverTls)
{
    const auto issued = client_->get("/key?os=linux");
    ASSERT_EQ(issued.status, 200u);
    const auto code = issued.body.at("key").get<std::string>();
    EXPECT_THAT(issued.body.at("signalserver").get<std::string>(),
                ::testing::StartsWith("wss://127.0.0.1:" + std::to_string(server_->port()) + "/signal?ticket="));
    const auto joined = client_->get("/key/" + code + "?os=linux");
    ASSERT_EQ(joined.status, 200u);

    RelayClient sender(*client_, issued.body.at("signalserver").get<std::string>());
    RelayClient receiver(*client_, joined.body.at("signalserver").get<std::string>());
    ASSERT_EQ(sender.status(), 101u);
    ASSERT_EQ(receiver.status(), 101u);

    const Json peer{{"type", "peer"}, {"uuid", "s"}, {"key", code}, {"initiator", false}};
    sender.send(peer);
    EXPECT_EQ(receiver.receiveJson(), peer);
}

} // namespace
} // namespace tessaport::test
