#include "server/refusal_log.hpp"

#include "server/test_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace tessaport::test {
namespace {

using namespace std::chrono_literals;

// The server's log lines while the object lives, instead of on standard error.
class CapturedLog {
public:
    CapturedLog() : previous_(spdlog::default_logger()), previousLevel_(spdlog::get_level())
    {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_pattern("%v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("captured", sink));
        spdlog::set_level(spdlog::level::info);
    }
    ~CapturedLog()
    {
        spdlog::set_default_logger(previous_);
        spdlog::set_level(previousLevel_);
    }

    std::vector<std::string> lines()
    {
        spdlog::default_logger()->flush();
        std::vector<std::string> lines;
        std::istringstream text(stream_.str());
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
    spdlog::level::level_enum previousLevel_;
};

constexpr RefusalLog::Kind connections{"connection from ", " refused", "refused", "connection", "connections"};

TEST(RefusalLog, FirstRefusalAtOnceThenOneCountPerInterval)
{
    CapturedLog log;
    auto now = std::chrono::steady_clock::time_point{};
    {
        RefusalLog refusals(connections, spdlog::default_logger(), 10s, [&] { return now; });

        refusals.refused("192.0.2.1");
        EXPECT_EQ(log.lines(), std::vector<std::string>{"connection from 192.0.2.1 refused"});

        // A flood from one address: counted, and told once its interval has passed.
        for (int i = 0; i < 2931; ++i) {
            now += 3ms;
            refusals.refused("192.0.2.1");
        }
        refusals.flush();
        EXPECT_EQ(log.lines().size(), 1u) << "nothing more within the interval";
        now += 2s;
        refusals.flush();
        EXPECT_EQ(log.lines().back(), "refused 2,931 connections from 1 address in the last 11 s");

        // Many addresses in the next interval; the one after it the flood has stopped.
        for (int i = 0; i < 1500; ++i) {
            refusals.refused("198.51.100." + std::to_string(i));
        }
        refusals.refused("198.51.100.0");
        now += 10s;
        refusals.flush();
        EXPECT_EQ(log.lines().back(), "refused 1,501 connections from more than 1,000 addresses in the last 10 s");
        now += 10s;
        refusals.flush();
        EXPECT_EQ(log.lines().size(), 3u) << "a quiet interval says nothing";

        // Quiet for a whole interval: the next refusal is news again, and the
        // one after it is still counted when the log goes away.
        now += 10s;
        refusals.flush();
        refusals.refused("203.0.113.7");
        now += 1s;
        refusals.refused("203.0.113.8");
    }
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "connection from 192.0.2.1 refused",
                  "refused 2,931 connections from 1 address in the last 11 s",
                  "refused 1,501 connections from more than 1,000 addresses in the last 10 s",
                  "connection from 203.0.113.7 refused",
                  "refused 1 connection from 1 address in the last 1 s",
              }));
}

// How many refused connections the log lines tell of.
std::size_t refusedConnections(const std::vector<std::string>& lines)
{
    const std::regex single("connection from .* refused: too many connections");
    const std::regex counted("refused ([0-9,]+) connections? from 1 address in the last [0-9]+ s");
    std::size_t total = 0;
    for (const auto& line : lines) {
        std::smatch match;
        if (std::regex_match(line, single)) {
            ++total;
        } else if (std::regex_match(line, match, counted)) {
            std::string digits = match[1].str();
            std::erase(digits, ',');
            total += std::stoul(digits);
        }
    }
    return total;
}

TEST(RefusalLog, FloodOfRefusedConnectionsFromOneAddressGivesAHandfulOfLines)
{
    constexpr std::size_t flood = 5000;
    CapturedLog log;
    ServerConfig config;
    config.limits.maxConnectionsPerAddress = 1;
    TestServer server(config);

    namespace asio = boost::asio;
    asio::io_context io;
    const asio::ip::tcp::endpoint address(asio::ip::make_address("127.0.0.1"), server.port());
    // Takes the address's one place: the server accepts in the order the connections came.
    asio::ip::tcp::socket held(io);
    held.connect(address);
    for (std::size_t i = 0; i < flood; ++i) {
        asio::ip::tcp::socket refused(io);
        refused.connect(address);
    }

    // The count is told at the latest one sweep after its interval has passed.
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((lines = log.lines(), refusedConnections(lines)) < flood && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(refusedConnections(lines), flood);
    EXPECT_LE(lines.size(), 5u);
    for (const auto& line : lines) {
        std::cout << "  logged: " << line << "\n";
    }
}

} // namespace
} // namespace tessaport::test
