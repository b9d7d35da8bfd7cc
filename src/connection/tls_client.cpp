/*
 * Prepares TLS client connections in two steps: a shared context decides which authorities are
 * accepted, then each connection is told which host its certificate must name. The second step
 * belongs before the handshake, because the context alone checks the chain and not the name.
 */
#include "connection/tls_client.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tessaport {
namespace {

// Named in the failure, for whoever set it.
constexpr const char* caFileVariable = "TESSAPORT_CA_FILE";

} // namespace

std::shared_ptr<boost::asio::ssl::context> makeTlsClientContext(const std::string& caFile)
{
    namespace ssl = boost::asio::ssl;
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_default_verify_paths();
    // The file adds to the system's authorities loaded above and does not replace them.
    if (!caFile.empty()) {
        boost::system::error_code failure;
        context->load_verify_file(caFile, failure);
        if (failure) {
            throw std::runtime_error(std::string(caFileVariable) + ": cannot use " + caFile + ": " + failure.message());
        }
    }
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

void expectServerName(ssl_st* connection, const std::string& host)
{
    X509_VERIFY_PARAM* parameters = SSL_get0_param(connection);
    // A parse failure here is no error: it marks `host` as a DNS name.
    boost::system::error_code notAnAddress;
    boost::asio::ip::make_address(host, notAnAddress);
    bool ok = false;
    if (!notAnAddress) {
        // An address is checked against the certificate's IP entries and is not sent as SNI.
        ok = X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1;
    } else {
        // A wildcard must fill a whole label: "*.example.com" can match, "w*.example.com" cannot.
        X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ok = X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size()) == 1 &&
            SSL_set_tlsext_host_name(connection, host.c_str()) == 1;
    }
    if (!ok) {
        throw std::runtime_error("cannot check the server name " + host);
    }
}

} // namespace tessaport
