#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessaport {

// Awaits an operation and hands back its error with its result instead of
// throwing, for the many places where a failure is an expected outcome.
inline constexpr auto withError = boost::asio::as_tuple(boost::asio::use_awaitable);

} // namespace tessaport
