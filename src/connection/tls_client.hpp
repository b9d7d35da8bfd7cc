#pragma once

#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}
struct ssl_st;

namespace tessaport {

// TLS settings of our connections to the API service and the signaling
// server: the peer must present a certificate that chains to the system's
// trusted authorities or to `caFile`, when given (a private server's own
// authority, from TESSAPORT_CA_FILE). Throws when that file cannot be read.
std::shared_ptr<boost::asio::ssl::context> makeTlsClientContext(const std::string& caFile);

// Makes the handshake of `connection` name `host` (SNI) and fail unless the
// certificate is for `host`, a DNS name or an IP address.
void expectServerName(ssl_st* connection, const std::string& host);

} // namespace tessaport
