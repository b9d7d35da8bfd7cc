// Pairings through tessaport-server: N pairings at concurrency C, each an API
// request per device, both relay connections, "peer", an offer and an answer
// relayed. Runs against one in-memory instance, one instance on Redis and two
// instances on one Redis (the devices of a pairing on different instances),
// then holds pairs open to weigh the memory of an open pair.
// One line per setting, key=value figures, with the CPU that the servers,
// Redis and the bench itself spent per pairing.

#include "throughput.hpp"

#include "common/debug_log.hpp"
#include "common/with_error.hpp"
#include "entry/child_process.hpp"
#include "server/redis_server.hpp"
#include "wire/api_paths.hpp"
#include "wire/rendezvous_answer.hpp"
#include "wire/signaling_message.hpp"
#include "wire/typed_message.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tessaport;
using tessaport::test::ChildProcess;
using tessaport::test::RedisServer;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// apiGet, openRelay and the --listen argument share this address. The regular expression in
// startServer spells it out, so the two must change together.
constexpr const char* loopback = "127.0.0.1";

// CPU time a process has used so far, user and system.
Seconds cpuTime(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    // The whole line is read first because the search for the closing parenthesis runs from its
    // end.
    const std::string stat(std::istreambuf_iterator<char>(file), {});
    // The fields after the command name, which may itself hold spaces.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // The text now starts at field 3, the process state. Skipping eleven fields passes 3 to 13 and
    // leaves utime (14) and stime (15) next.
    for (int i = 0; i < 11; ++i)
        fields >> field;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    // Both counts are in clock ticks. At 100 ticks per second, 200 user and 50 system ticks give
    // 2.5 seconds.
    return Seconds((user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// A process's resident memory in KiB.
long residentKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // For a line such as "VmRSS:   5120 kB", cutting the six characters of the label leaves a
        // text from which stol skips the blanks and stops at the unit, giving 5120.
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    // A status file that cannot be opened, or that has no such line, counts as 0 KiB instead of
    // failing the run.
    return 0;
}

// Polls every 10 ms and throws `what` once 30 seconds have passed. The condition is tested before
// the clock, so one that already holds returns without a sleep. This blocks the calling thread, so
// it does not belong inside a coroutine.
template <class Condition> void waitFor(Condition done, const std::string& what)
{
    const auto deadline = Clock::now() + 30s;
    while (!done()) {
        if (Clock::now() > deadline) {
            throw std::runtime_error(what);
        }
        std::this_thread::sleep_for(10ms);
    }
}

// A running server and the port it reported. The process is owned by pointer, so an Instance can
// move into a vector while the process object stays where it is.
struct Instance {
    std::unique_ptr<ChildProcess> program;
    std::uint16_t port = 0;
};

// Starts a server on port 0, which lets the system choose a free port, and learns the choice from
// the line the server prints. Several instances can thus run at once without agreeing on ports.
Instance startServer(const std::string& path, const fs::path& output, const std::optional<std::string>& redisUrl)
{
    // All load comes from one address, so the limits must lie far above it. The largest
    // --open-pairs, 5000, needs 10000 relay connections on a single instance, a tenth of the
    // connection limits given here.
    std::vector<std::string> arguments{"--listen", std::string(loopback) + ":0", "--new-codes-per-minute", "100000000",
                                       // Every join counts as a guess until it succeeds: on Redis, as
                                       // many at once as the bench has under way.
                                       "--failed-joins-per-minute", "100000000", "--failed-joins-per-minute-in-all",
                                       "100000000", "--max-connections", "100000", "--max-connections-per-address",
                                       "100000"};
    if (redisUrl) {
        arguments.insert(arguments.end(), {"--redis", *redisUrl});
    }
    // Its log goes beside its output, not onto the bench's own lines.
    fs::path log = output;
    // For example, server0.out gets server0.log next to it.
    log.replace_extension(".log");
    Instance instance{std::make_unique<ChildProcess>(path, arguments, ChildProcess::Environment{}, output,
                                                     ChildProcess::Options{.errors = log})};
    const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)/");
    std::smatch match;
    std::string text;
    // `match` keeps iterators into the string it searched. The output is therefore stored in
    // `text`, which must stay unchanged until the port has been read from match[1].
    waitFor([&] { return std::regex_search(text = instance.program->output(), match, listening); },
            "tessaport-server did not start");
    instance.port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
    return instance;
}

// Makes one GET on a connection of its own and returns the parsed body. Every status but 200
// throws, which fails the pairing that asked. Each pairing's latency therefore includes setting up
// two TCP connections for the API besides the two for the relay.
asio::awaitable<Json> apiGet(std::uint16_t port, std::string target)
{
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    // This deadline is not renewed, so 30 seconds cover the connect, the request and the response
    // together.
    stream.expires_after(30s);
    co_await stream.async_connect(tcp::endpoint(asio::ip::make_address(loopback), port), asio::use_awaitable);
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, std::string(loopback) + ":" + std::to_string(port));
    // The connection serves this one request, so the server is told not to keep it open.
    request.keep_alive(false);
    co_await http::async_write(stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    co_await http::async_read(stream, buffer, response, asio::use_awaitable);
    if (response.result_int() != 200) {
        throw std::runtime_error("API answered " + std::to_string(response.result_int()));
    }
    co_return Json::parse(response.body());
}

using Socket = websocket::stream<beast::tcp_stream>;

// Opens the relay connection named by a "signalserver" URL (ws://127.0.0.1:port/signal?ticket=...).
// Read without std::regex, whose set-up per call weighs on the client's CPU.
asio::awaitable<std::unique_ptr<Socket>> openRelay(const std::string& url)
{
    const std::string prefix = std::string("ws://") + loopback + ":";
    const auto pathStart = url.find('/', prefix.size());
    if (!url.starts_with(prefix) || pathStart == std::string::npos) {
        throw std::runtime_error("unexpected relay URL " + url);
    }
    const std::string portText = url.substr(prefix.size(), pathStart - prefix.size());
    const auto port = static_cast<std::uint16_t>(std::stoi(portText));
    // Held by pointer so that a Pair can be moved without moving the stream itself.
    auto socket = std::make_unique<Socket>(co_await asio::this_coro::executor);
    // Covers the connect and the WebSocket handshake. pairOnce lifts it once both devices are
    // connected.
    beast::get_lowest_layer(*socket).expires_after(30s);
    co_await beast::get_lowest_layer(*socket).async_connect(tcp::endpoint(asio::ip::make_address(loopback), port),
                                                            asio::use_awaitable);
    // As the real client does: a close frame right after a message would otherwise wait on the
    // server's delayed acknowledgement.
    beast::get_lowest_layer(*socket).socket().set_option(tcp::no_delay(true));
    co_await socket->async_handshake(std::string(loopback) + ":" + portText, url.substr(pathStart),
                                     asio::use_awaitable);
    // Stays in force for each message written later on this socket, so pass need not set it.
    socket->text(true);
    co_return socket;
}

// The relay passes frames unchanged, so the bytes read must be the bytes written.
asio::awaitable<void> pass(Socket& from, Socket& to, const std::string& message)
{
    // The caller's string must live until the write is done. pairOnce keeps its messages in its
    // own coroutine frame for that.
    co_await from.async_write(asio::buffer(message), asio::use_awaitable);
    beast::flat_buffer buffer;
    // Takes exactly one message. Anything else the server sent to this side earlier would be read
    // here and fail the comparison.
    co_await to.async_read(buffer, asio::use_awaitable);
    if (beast::buffers_to_string(buffer.data()) != message) {
        throw std::runtime_error("relayed message differs");
    }
}

// The two relay connections of one pairing. It can be moved but not copied, and whoever holds it
// decides how long the devices keep their sockets.
struct Pair {
    std::unique_ptr<Socket> sender;
    std::unique_ptr<Socket> receiver;
};

// Unpacks an API answer that must carry a code. Any other kind throws with the whole body in the
// text, so that the first failure runPairings prints tells what the server said.
RendezvousAnswer granted(const Json& body)
{
    ApiAnswer answer = readRendezvousAnswer(body);
    if (answer.kind != AnswerKind::granted) {
        throw std::runtime_error("the API granted no code: " + body.dump());
    }
    return std::move(answer.answer);
}

// A signaling message as a device's WebSocket transport sends it.
std::string frame(SignalingMessage message, std::string senderId)
{
    // The message is a copy, so setting the sender id here leaves the caller's own untouched.
    message.senderId = std::move(senderId);
    return encodeTypedMessage(message.type, signalingFields(message));
}

// One pairing; the devices stay connected for the caller.
asio::awaitable<Pair> pairOnce(std::uint16_t senderPort, std::uint16_t receiverPort)
{
    // The steps depend on each other: the join needs the code issued here, and each relay
    // connection needs the URL from its own API answer. They run one after another, so the latency
    // of a pairing is the sum of them all.
    const RendezvousAnswer issued = granted(co_await apiGet(senderPort, std::string(keyPath)));
    Pair pair;
    pair.sender = co_await openRelay(issued.signalServer);
    const RendezvousAnswer joined = granted(co_await apiGet(receiverPort, joinPath(issued.code)));
    pair.receiver = co_await openRelay(joined.signalServer);
    // The deadline set in openRelay would otherwise still apply to the relayed messages. From here
    // on the WebSocket layer's own timeouts take its place.
    beast::get_lowest_layer(*pair.sender).expires_never();
    beast::get_lowest_layer(*pair.receiver).expires_never();
    for (auto* socket : {pair.sender.get(), pair.receiver.get()}) {
        // In order: the handshake limit, the idle limit, and no keep-alive pings.
        socket->set_option(websocket::stream_base::timeout{30s, 30s, false});
    }
    // The messages are well-formed but tiny, with "v=0" as the whole session description, so the
    // figures reflect the number of messages and not their size.
    const std::string peer = frame(peerMessage(issued.code, false), "sender");
    // A session description's type is the name of the message that carries it.
    const std::string offer =
        frame(descriptionMessage(kOfferMessage, issued.code, {std::string(kOfferMessage), "v=0"}), "receiver");
    const std::string answer =
        frame(descriptionMessage(kAnswerMessage, issued.code, {std::string(kAnswerMessage), "v=0"}), "sender");
    // Each pass returns only when the other side has read the message, so the three cross the
    // relay strictly in turn, as each would answer the one before.
    co_await pass(*pair.sender, *pair.receiver, peer);
    co_await pass(*pair.receiver, *pair.sender, offer);
    co_await pass(*pair.sender, *pair.receiver, answer);
    co_return pair;
}

// Takes the pair by value, so both sockets are released when this coroutine ends.
asio::awaitable<void> closePair(Pair pair)
{
    // The pairing has been counted: how its connections close does not change it.
    co_await pair.sender->async_close(websocket::close_code::normal, withError);
    co_await pair.receiver->async_close(websocket::close_code::normal, withError);
}

// The result of one load run. The rate and the percentiles cover successful pairings, and `failed`
// counts the others. With no success at all they stay 0.
struct Figures {
    double pairingsPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    std::size_t failed = 0;
};

// Runs `count` pairings with at most `concurrency` under way. Each worker coroutine takes the next
// index as soon as its last pairing is closed, so the load stays level until the indices run out.
Figures runPairings(const std::vector<std::uint16_t>& ports, std::size_t count, std::size_t concurrency)
{
    // One thread runs all workers, which give way to each other only at a co_await. The counters
    // and the latency list therefore need no lock.
    asio::io_context io(1);
    std::vector<double> latencies;
    std::size_t started = 0;
    std::size_t failed = 0;
    // The coroutines reach the captured variables through this lambda object, so it must outlive
    // them. It does, as io.run() returns only after the last worker has ended.
    const auto worker = [&]() -> asio::awaitable<void> {
        while (started < count) {
            // Taken before the first co_await, so no two workers get the same index. Workers
            // beyond `count` find nothing left and end at once.
            const std::size_t index = started++;
            // With two instances the devices of one pairing use different ones.
            const auto senderPort = ports[index % ports.size()];
            // With ports A and B, index 0 sends through A and receives through B, and index 1 does
            // the reverse. With a single port both expressions give 0, so both devices share it.
            const auto receiverPort = ports[(index + 1) % ports.size()];
            const auto begin = Clock::now();
            try {
                auto pair = co_await pairOnce(senderPort, receiverPort);
                // The clock stops before the connections close, so closing weighs on the rate but
                // not on the latencies.
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                co_await closePair(std::move(pair));
            } catch (const std::exception& error) {
                // Only the first failure is printed, to keep a broken setting from flooding the
                // output. The worker then goes on with the next index.
                if (failed++ == 0) {
                    std::cerr << "pairing failed: " << error.what() << std::endl;
                }
            }
        }
    };
    const auto begin = Clock::now();
    for (std::size_t i = 0; i < concurrency; ++i) {
        asio::co_spawn(io, worker(), asio::detached);
    }
    io.run();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    Figures figures;
    figures.failed = failed;
    figures.pairingsPerSecond = static_cast<double>(latencies.size()) / seconds;
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        figures.p50Ms = latencies[latencies.size() / 2];
        // With 3000 latencies the median is element 1500 and the 99th percentile element 2970 of
        // the sorted list.
        figures.p99Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    return figures;
}

// Growth in resident memory divided by the number of pairs. It can fall below zero if a process
// gave memory back in between.
struct Weights {
    double servers = 0;
    double redis = 0;
};

// Memory the servers and Redis take per pair held open, in KiB.
Weights residentPerOpenPair(const std::vector<Instance>& instances, const RedisServer* redis, std::size_t pairs)
{
    const auto resident = [&] {
        long total = 0;
        for (const auto& instance : instances)
            total += residentKib(instance.program->pid());
        return total;
    };
    // Without Redis both readings are 0, so the memory setting reports 0 for it.
    const auto redisResident = [&] { return redis != nullptr ? residentKib(redis->pid()) : 0L; };
    std::vector<std::uint16_t> ports;
    for (const auto& instance : instances)
        ports.push_back(instance.port);

    asio::io_context io(1);
    // Declared after `io`, so the sockets are destroyed before the context they belong to.
    std::vector<Pair> open;
    std::size_t failed = 0;
    std::string firstFailure;
    // Taken after the load run of the same setting, so memory the servers still hold from that run
    // is not charged to these pairs.
    const long before = resident();
    const long redisBefore = redisResident();
    for (std::size_t i = 0; i < pairs; ++i) {
        // All pairings start together, with no limit like the one in runPairings. The completion
        // handlers run on the thread inside io.run(), so they can share the list and the counter.
        asio::co_spawn(io, pairOnce(ports[i % ports.size()], ports[(i + 1) % ports.size()]),
                       [&](std::exception_ptr error, Pair pair) {
                           if (error) {
                               if (failed++ == 0) firstFailure = exceptionText(error);
                           } else {
                               open.push_back(std::move(pair));
                           }
                       });
    }
    io.run();
    // The servers settle before they are weighed.
    std::this_thread::sleep_for(500ms);
    const long after = resident();
    const long redisAfter = redisResident();
    // One failed pairing is enough to give up. The exception reaches main, which then runs no
    // further setting.
    if (failed != 0 || open.empty()) {
        throw std::runtime_error("could not hold the pairs open: " + firstFailure);
    }
    const auto count = static_cast<double>(open.size());
    return Weights{static_cast<double>(after - before) / count, static_cast<double>(redisAfter - redisBefore) / count};
}

} // namespace

// Runs each chosen setting with fresh servers, first the load and then the open pairs, and prints
// one line for it. Failed pairings set the exit status to 1 but let the next setting run, while an
// exception ends the loop.
int main(int argc, char** argv)
{
    CLI::App app{"Pairings per second through tessaport-server: in memory, on Redis, and two instances on one Redis."};
    std::size_t pairings = 3000;
    std::size_t concurrency = 100;
    std::size_t openPairs = 1000;
    std::string serverProgram = TESSAPORT_SERVER_PROGRAM;
    app.add_option("--pairings", pairings, "Pairings per setting")
        ->check(CLI::Range(1, 10000000))
        ->capture_default_str();
    app.add_option("--concurrency", concurrency, "Pairings under way at once")
        ->check(CLI::Range(1, 5000))
        ->capture_default_str();
    app.add_option("--open-pairs", openPairs, "Pairs held open to weigh the memory")
        ->check(CLI::Range(1, 5000))
        ->capture_default_str();
    std::vector<std::string> settings{"memory", "redis", "redis_x2"};
    app.add_option("--settings", settings, "Settings to run: memory, redis, redis_x2")
        ->delimiter(',')
        ->check(CLI::IsMember({"memory", "redis", "redis_x2"}))
        ->capture_default_str();
    app.add_option("--server", serverProgram, "The tessaport-server program")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    // The process id keeps the folders of two runs at the same time apart.
    const fs::path folder = fs::temp_directory_path() / ("tessaport-pairing-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    int status = 0;
    try {
        struct Setting {
            const char* name;
            int instances;
            bool redis;
        };
        // The table fixes the order. The --settings option only selects from it, whatever order it
        // names them in.
        for (const Setting setting :
             {Setting{"memory", 1, false}, Setting{"redis", 1, true}, Setting{"redis_x2", 2, true}}) {
            if (std::find(settings.begin(), settings.end(), setting.name) == settings.end()) {
                continue;
            }
            // Declared before the instances, so that at the end of a setting the servers are
            // destroyed first and their Redis last.
            std::unique_ptr<RedisServer> redis;
            std::optional<std::string> redisUrl;
            if (setting.redis) {
                redis = std::make_unique<RedisServer>();
                redisUrl = redis->url();
            }
            std::vector<Instance> instances;
            std::vector<std::uint16_t> ports;
            for (int i = 0; i < setting.instances; ++i) {
                instances.push_back(
                    startServer(serverProgram, folder / ("server" + std::to_string(i) + ".out"), redisUrl));
                ports.push_back(instances.back().port);
            }
            // Instances on Redis answer once they have reached it.
            std::this_thread::sleep_for(300ms);
            const auto serverCpu = [&] {
                Seconds total{0};
                for (const auto& instance : instances)
                    total += cpuTime(instance.program->pid());
                return total;
            };
            // The baselines are read after the start, so what the programs spent on starting up is
            // left out of the cost per pairing.
            const Seconds serverCpuBefore = serverCpu();
            const Seconds redisCpuBefore = redis ? cpuTime(redis->pid()) : Seconds{0};
            const Seconds benchCpuBefore = Seconds(tessaport::bench::processCpuSeconds());
            const Figures figures = runPairings(ports, pairings, concurrency);
            // CPU per pairing depends less on what else the machine runs than the rate does.
            const auto perPairingMs = [&](Seconds cpu) { return cpu.count() * 1000 / static_cast<double>(pairings); };
            // The CPU figures must be read before residentPerOpenPair, whose own pairings would
            // otherwise be added to them.
            const double serverCpuMs = perPairingMs(serverCpu() - serverCpuBefore);
            const double redisCpuMs = perPairingMs((redis ? cpuTime(redis->pid()) : Seconds{0}) - redisCpuBefore);
            const double benchCpuMs = perPairingMs(Seconds(tessaport::bench::processCpuSeconds()) - benchCpuBefore);
            const Weights perPair = residentPerOpenPair(instances, redis.get(), openPairs);
            std::cout << "setting=" << setting.name << " pairings_per_s=" << std::fixed << std::setprecision(0)
                      << figures.pairingsPerSecond << " p50_ms=" << std::setprecision(1) << figures.p50Ms
                      << " p99_ms=" << figures.p99Ms << " failed=" << figures.failed
                      << " rss_kib_per_open_pair=" << perPair.servers
                      << " redis_rss_kib_per_open_pair=" << perPair.redis << std::setprecision(3)
                      << " server_cpu_ms_per_pairing=" << serverCpuMs << " redis_cpu_ms_per_pairing=" << redisCpuMs
                      << " bench_cpu_ms_per_pairing=" << benchCpuMs << std::endl;
            if (figures.failed != 0) {
                status = 1;
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "rendezvous_load_bench: " << error.what() << std::endl;
        status = 1;
    }
    // By now the loop's servers have been destroyed, also after an exception, so their output
    // files can go.
    fs::remove_all(folder);
    return status;
}
