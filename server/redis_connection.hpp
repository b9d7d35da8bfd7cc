#pragma once

#include "server/redis_address.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaport {

// One reply of Redis, copied out of the client library's own structure.
struct RedisReply {
    enum class Kind { nil, integer, text, status, error, array };
    Kind kind = Kind::nil;
    long long integer = 0;
    std::string text;
    std::vector<RedisReply> elements;
};

// One connection to Redis, driven by the Asio loop through hiredis's
// asynchronous interface. It connects on start() and again after every loss;
// while it is down, commands fail at once. Everything runs on the loop.
class RedisConnection {
public:
    // Called with nothing when the command could not be answered.
    using OnReply = std::function<void(std::optional<RedisReply>)>;
    using OnMessage = std::function<void(std::string_view payload)>;

    RedisConnection(boost::asio::any_io_executor executor, RedisAddress address, std::string password);
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Makes this a subscriber of `channel` that takes no commands; before start().
    void subscribe(std::string channel, OnMessage onMessage);
    // `onUp` runs once each connection is ready, `onDown` when a ready one is lost.
    void start(std::function<void()> onUp, std::function<void()> onDown);
    bool up() const;
    // Lets go of the connection for good; pending commands fail.
    void close();

    // The reply always arrives through the loop, never inside this call.
    void send(std::vector<std::string> arguments, OnReply onReply);
    // Throws StoreUnavailable when the connection is down or Redis answers with an error.
    boost::asio::awaitable<RedisReply> call(std::vector<std::string> arguments);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessaport
