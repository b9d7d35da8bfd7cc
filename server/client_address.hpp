#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>

namespace tessaport {

// The key under which limits count a client. An IPv6 client owns a whole /64
// network, so its addresses count together; IPv4-mapped addresses count as IPv4.
std::string clientAddressKey(const boost::asio::ip::address& address);

} // namespace tessaport
