/*
 * Reduces a peer's IP address to a text key: plain IPv4 text, or an IPv6 network with its prefix
 * length.
 */
#include "server/client_address.hpp"

namespace tessaport {

std::string clientAddressKey(const boost::asio::ip::address& address)
{
    if (address.is_v4()) {
        return address.to_v4().to_string();
    }
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    }
    auto bytes = v6.to_bytes();
    // Bytes 8 to 15 are the host half; zeroing them gives all hosts of one network the same key.
    for (std::size_t i = 8; i < bytes.size(); ++i) {
        bytes[i] = 0;
    }
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

} // namespace tessaport
