#include "server/redis_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace tessaport::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr const char* redisProgram = "/usr/bin/redis-server";
constexpr const char* redisClientProgram = "/usr/bin/redis-cli";

} // namespace

std::uint16_t freeLoopbackPort()
{
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

RedisServer::RedisServer()
{
    static std::atomic<int> serial{0};
    folder_ = std::filesystem::temp_directory_path() /
        ("tessaport-redis-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    port_ = freeLoopbackPort();
    start();
}

RedisServer::~RedisServer()
{
    stop();
    std::filesystem::remove_all(folder_);
}

void RedisServer::start()
{
    process_.emplace(redisProgram,
                     std::vector<std::string>{"--port", std::to_string(port_), "--bind", "127.0.0.1", "--dir",
                                              folder_.string(), "--save", "", "--appendonly", "no", "--daemonize", "no",
                                              "--logfile", ""},
                     ChildProcess::Environment{}, folder_ / "redis.out");
    if (!waitUntil([this] { return command({"PING"}) == "PONG"; }, 30s)) {
        throw std::runtime_error("redis-server does not answer: " + process_->output());
    }
}

void RedisServer::stop()
{
    if (process_) {
        process_->signal(SIGTERM);
        process_->waitForExit(30s);
        process_.reset();
    }
}

std::string RedisServer::command(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> options{"-h", "127.0.0.1", "-p", std::to_string(port_)};
    options.insert(options.end(), arguments.begin(), arguments.end());
    // Its complaints while the server starts are not the test's output.
    ChildProcess client(redisClientProgram, options, ChildProcess::Environment{}, folder_ / "cli.out",
                        ChildProcess::Options{.errors = folder_ / "cli.err"});
    client.waitForExit(30s);
    std::string output = client.output();
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return output;
}

} // namespace tessaport::test
