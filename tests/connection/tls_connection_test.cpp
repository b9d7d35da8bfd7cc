// The API client and the WebSocket signaling over TLS to a private server
// whose certificate authority is handed down to them (from TESSAPORT_CA_FILE).

#include "run_until.hpp"

#include "connection/http_api_client.hpp"
#include "connection/websocket_signaling.hpp"
#include "server/self_signed_certificate.hpp"
#include "server/test_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;

// Starts one TLS server for each test, with a fresh certificate written to a folder of its own.
// The same self-signed PEM file is the server's certificate and the authority handed to the
// clients, so a client that loads it can verify the server.
class TlsConnectionTest : public ::testing::Test {
protected:
    TlsConnectionTest()
    {
        fs::create_directories(folder_);
        const auto certificate = makeSelfSignedCertificate();
        std::ofstream(certificateFile()) << certificate.certificatePem;
        std::ofstream(folder_ / "key.pem") << certificate.keyPem;
        ServerConfig config;
        config.certFile = certificateFile();
        config.keyFile = (folder_ / "key.pem").string();
        // The server is built last because its config names the two files. Both streams above are
        // temporaries, closed at the end of their statements, so the files are complete by now.
        server_.emplace(std::move(config));
    }
    ~TlsConnectionTest() override
    {
        // The server goes first, since members are destroyed only after this body and it would
        // otherwise outlive its files.
        server_.reset();
        fs::remove_all(folder_);
    }

    std::string certificateFile() const { return (folder_ / "ca.pem").string(); }
    // The certificate is for 127.0.0.1 only.
    std::string baseUrl(const std::string& host = "127.0.0.1") const
    {
        return "https://" + host + ":" + std::to_string(server_->port()) + "/";
    }

    // Gives the error of one GET, or nullopt when it succeeds. An empty `caFile` stands for no
    // extra authority.
    std::optional<std::string> failureOfGet(const std::string& url, const std::string& caFile)
    {
        HttpApiClient client(url, "", HttpApiClient::defaultStepLimit, caFile);
        return failureOf([&] { runToEnd(loop, client.get("/key", {{"os", "linux"}})); });
    }

    boost::asio::io_context loop;

private:
    // The process id keeps test programs that run at the same time out of each other's folder.
    fs::path folder_ = fs::temp_directory_path() / ("tessaport-tls-client-" + std::to_string(::getpid()));
    std::optional<TestServer> server_;
};

TEST_F(TlsConnectionTest, ApiIsReachedWhenTheCertificateAuthorityIsGiven)
{
    HttpApiClient client(baseUrl(), "", HttpApiClient::defaultStepLimit, certificateFile());

    const ApiAnswer answer = runToEnd(loop, client.get("/key", {{"os", "linux"}}));

    EXPECT_EQ(answer.kind, AnswerKind::granted);
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(answer.answer.signalServer.rfind("wss://", 0), 0u);
}

TEST_F(TlsConnectionTest, ApiIsRefusedWithoutTrustOrForAnotherName)
{
    EXPECT_TRUE(failureOfGet(baseUrl(), "")) << "a certificate nobody vouches for";
    // The authority is the right one here, so the host name is what has to be refused.
    EXPECT_TRUE(failureOfGet(baseUrl("localhost"), certificateFile())) << "a trusted certificate for another name";
    EXPECT_TRUE(failureOfGet(baseUrl(), certificateFile() + ".missing"))
        << "a certificate authority file that cannot be read";
}

TEST_F(TlsConnectionTest, SignalingConnectsOverTlsOnlyWithTrust)
{
    HttpApiClient api(baseUrl(), "", HttpApiClient::defaultStepLimit, certificateFile());
    const std::string url = runToEnd(loop, api.get("/key", {{"os", "linux"}})).answer.signalServer;
    // Fetched through the trusting client, so that the failure expected below comes from the
    // signaling connection and not from the API request.
    const std::string otherUrl = runToEnd(loop, api.get("/key", {{"os", "linux"}})).answer.signalServer;

    auto trusted = std::make_shared<WebSocketSignaling>(loop.get_executor(), url, WebSocketSignaling::defaultStepLimit,
                                                        certificateFile());
    EXPECT_FALSE(failureOf([&] { runToEnd(loop, trusted->connect()); }));
    trusted->close();

    auto untrusted = std::make_shared<WebSocketSignaling>(loop.get_executor(), otherUrl);
    EXPECT_TRUE(failureOf([&] { runToEnd(loop, untrusted->connect()); }));
}

} // namespace
} // namespace tessaport::test
