/*
 * Classifies a failure by its exception type and error code, against a fixed list.
 */
#include "connection/network_failure.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>

namespace tessaport {

bool isNetworkAway(const std::exception& failure)
{
    // Other exception types count as not away, std::system_error included.
    const auto* system = dynamic_cast<const boost::system::system_error*>(&failure);
    if (!system) {
        return false;
    }
    namespace error = boost::asio::error;
    const boost::system::error_code& code = system->code();
    // Codes outside the list, such as connection_reset, give false. Beast's timeout has its own
    // category, so timed_out does not cover it.
    return code == error::network_unreachable || code == error::host_unreachable || code == error::network_down ||
        code == error::connection_refused || code == error::timed_out || code == error::host_not_found ||
        code == error::host_not_found_try_again || code == error::no_data ||
        code == boost::system::errc::address_not_available || code == boost::beast::error::timeout;
}

} // namespace tessaport
