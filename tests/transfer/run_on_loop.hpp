#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tessaport::test {

// Runs `work` on `loop` until it and every job it left running are done;
// gives its result or throws what it threw.
template <class T> T runOnLoop(boost::asio::io_context& loop, boost::asio::awaitable<T> work)
{
    auto result = boost::asio::co_spawn(loop, std::move(work), boost::asio::use_future);
    loop.restart();
    loop.run();
    return result.get();
}

} // namespace tessaport::test
