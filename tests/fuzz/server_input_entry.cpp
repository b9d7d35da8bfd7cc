#include "fuzz/fuzz_entries.hpp"
#include "fuzz/fuzz_input.hpp"

#include "server/memory_store.hpp"
#include "server/rendezvous_api.hpp"
#include "server/request_target.hpp"
#include "server/signal_url.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace tessaport::fuzz {
namespace {

class NullPeer : public RelayPeer {
public:
    void deliver(std::string) override {}
    void close(RelayCloseReason) override {}
};

struct Relayed {
    RelayMembership membership;
    std::shared_ptr<NullPeer> peer;
};

struct Grant {
    std::string code;
    std::string token;
    std::string ticket;
};

// What the server handed out in a 200 answer, to use in later steps.
std::optional<Grant> grantFrom(const ApiReply& reply)
{
    if (reply.status != 200) return std::nullopt;
    const Json body = Json::parse(reply.body);
    std::string url = body.at("signalserver").get<std::string>();
    const auto ticket = url.find("ticket=");
    return Grant{body.at("key").get<std::string>(), body.at("access_token").get<std::string>(),
                 ticket == std::string::npos ? std::string() : url.substr(ticket + 7)};
}

// The store and the API answer through coroutines; each step runs to its end.
template <typename Value> Value runToEnd(boost::asio::io_context& loop, boost::asio::awaitable<Value> work)
{
    std::optional<Value> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(loop, std::move(work), [&](std::exception_ptr error, Value value) {
        failure = error;
        if (!error) result = std::move(value);
    });
    loop.restart();
    loop.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

} // namespace

// Steps: 0 an API request (method bit, target, host, authorization), 1 a
// relay upgrade with its target, 2 a relay upgrade with the last ticket
// handed out, 3 a relayed frame from one connection (with the high bit, the
// frame starts with the last code as its "key"), 4 a connection ends,
// 5 a join of the last code handed out, 6 expired codes are swept.
int serverInput(const std::uint8_t* data, std::size_t size)
{
    spdlog::set_level(spdlog::level::off);
    FuzzInput input(data, size);
    const ServerConfig config;
    boost::asio::io_context loop;
    MemoryStore store(config);
    RendezvousApi api(store, SignalUrl::fromListenAddress(false, "0.0.0.0", 8787), config);
    std::vector<Relayed> connections;
    std::optional<Grant> last;

    const auto upgrade = [&](std::string_view targetText) {
        const auto target = RequestTarget::parse(targetText);
        if (!target || target->path != relayPath) return;
        const auto ticket = target->queryValue(ticketParameter);
        if (!ticket || ticket->empty()) return;
        if (auto claim = runToEnd(loop, store.redeem(std::string(*ticket)))) {
            auto peer = std::make_shared<NullPeer>();
            connections.push_back({runToEnd(loop, store.attach(claim->code, claim->role, peer)), peer});
        }
    };
    const auto request = [&](std::string_view method, std::string_view target, std::string_view host,
                             std::string_view authorization) {
        const ApiRequest apiRequest{method, target, authorization, host, "192.0.2.1"};
        const ApiReply reply = runToEnd(loop, api.handle(apiRequest));
        if (auto grant = grantFrom(reply)) last = grant;
    };

    while (auto step = input.step()) {
        switch (*step % 7) {
        case 0: {
            const std::string target = input.text();
            const std::string host = input.text();
            const std::string authorization = input.text();
            request(*step & 0x80 ? "POST" : "GET", target, host, authorization);
            break;
        }
        case 1:
            upgrade(input.text());
            break;
        case 2:
            if (last) upgrade("/signal?ticket=" + last->ticket);
            break;
        case 3: {
            std::string frame = input.text();
            if (*step & 0x80 && last) frame = "{\"key\":\"" + last->code + "\"," + frame;
            if (!connections.empty()) {
                runToEnd(loop, store.relay(connections[frame.size() % connections.size()].membership, frame));
            }
            break;
        }
        case 4:
            if (!connections.empty()) {
                const Relayed ended = connections.back();
                connections.pop_back();
                store.detach(ended.membership);
                store.connectionClosed(ended.membership.code, ended.membership.role);
            }
            break;
        case 5:
            if (last) request("GET", "/key/" + last->code, "localhost:8787", "Bearer " + last->token);
            break;
        case 6:
            store.sweep();
            break;
        }
    }
    return 0;
}

} // namespace tessaport::fuzz
