/*
 * Finds who holds a code by asking ever wider: this process, other processes of the machine, then
 * the local network. get() answers what the registry can and otherwise hands candidate URLs to a
 * Search, which asks them in parallel. Each ask ends by lowering `pending` and waking settle(),
 * where get() waits for an answer, a stop or a deadline. The Search state has no lock, so its
 * methods and coroutines must run one at a time.
 */
#include "connection/local_network_api_client.hpp"

#include "common/debug_log.hpp"
#include "common/wake_signal.hpp"
#include "connection/dns_sd.hpp"
#include "connection/endpoint_files.hpp"
#include "connection/http_api_client.hpp"
#include "connection/local_key_registry.hpp"
#include "connection/proven_join.hpp"
#include "wire/api_paths.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <optional>
#include <set>
#include <vector>

namespace tessaport {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// An endpoint of the same machine or network answers at once or not at all.
constexpr std::chrono::seconds askStepLimit{2};
// For an endpoint found just before the browse time ends.
constexpr std::chrono::milliseconds lateAnswerGrace{500};

} // namespace

// Asks endpoints in parallel; the first that proves it holds the code wins.
// None of them is told the code.
struct LocalNetworkApiClient::Search : std::enable_shared_from_this<Search> {
    Search(asio::any_io_executor executor, std::string code, Query query, std::string accessToken)
        : executor(executor),
          changed(executor),
          code(std::move(code)),
          query(std::move(query)),
          accessToken(std::move(accessToken))
    {
    }

    asio::any_io_executor executor;
    WakeSignal changed;
    std::string code;
    Query query;
    std::string accessToken;
    std::optional<ApiAnswer> found;
    // Asks started and not yet ended.
    int pending = 0;
    bool stopped = false;
    std::set<std::string> asked;
    std::vector<std::shared_ptr<HttpApiClient>> clients;

    void ask(const std::string& url)
    {
        // The same URL can come from a file and from the browser; it is asked once.
        if (found || stopped || !asked.insert(url).second) {
            return;
        }
        auto client = std::make_shared<HttpApiClient>(url, accessToken, askStepLimit);
        clients.push_back(client);
        // Counted before the coroutine starts, so a settle() right after this sees it.
        ++pending;
        asio::co_spawn(executor, askOne(shared_from_this(), client, url), asio::detached);
    }

    // The parameters live in the coroutine, which keeps the Search and the client alive although
    // it is detached.
    static asio::awaitable<void> askOne(std::shared_ptr<Search> self, std::shared_ptr<HttpApiClient> client,
                                        std::string url)
    {
        try {
            auto answer = co_await joinByProof(*client, self->code, self->query);
            // codeInUse counts as found as well, since such an endpoint does know the code. Later
            // answers are dropped.
            if (answer && answer->kind != AnswerKind::unknownCode && !self->found && !self->stopped) {
                debugLog("code found at " + url);
                self->found = std::move(*answer);
                self->stop();
            }
        } catch (const std::exception& failure) {
            debugLog("endpoint " + url + " not asked: " + failure.what());
        }
        // Reached after a failure too; a missed decrement would hold settle() until its deadline.
        --self->pending;
        self->changed.notify();
    }

    // Until an answer, or until the deadline; when `wholeTime` is false also
    // until every endpoint asked so far has answered.
    asio::awaitable<void> settle(Clock::time_point deadline, bool wholeTime)
    {
        while (!found && !stopped && Clock::now() < deadline && (wholeTime || pending > 0)) {
            co_await changed.waitUntil(deadline);
        }
    }

    void stop()
    {
        stopped = true;
        for (const auto& client : clients) {
            client->cancel();
        }
        changed.notify();
    }
};

LocalNetworkApiClient::LocalNetworkApiClient(RendezvousSettings settings, std::string accessToken)
    : settings_(std::move(settings)), accessToken_(std::move(accessToken))
{
}

LocalNetworkApiClient::~LocalNetworkApiClient()
{
    // Asks still running own the Search, so it can outlive this object; stop() makes them end
    // early.
    if (search_) {
        search_->stop();
    }
}

void LocalNetworkApiClient::cancel()
{
    cancelled_ = true;
    if (search_) {
        search_->stop();
    }
}

asio::awaitable<ApiAnswer> LocalNetworkApiClient::get(std::string path, Query query)
{
    auto& registry = LocalKeyRegistry::instance();
    const auto joined = joinedCode(path);
    // A request for a new code, an empty code and any request after cancel() go to the registry
    // alone.
    if (!joined || joined->empty() || cancelled_) {
        co_return registry.answer(path, accessToken_);
    }
    const std::string code(*joined);

    // 1. The tasks of this process.
    if (const auto url = registry.endpointFor(code)) {
        HttpApiClient own(*url, accessToken_, askStepLimit);
        ApiAnswer answer = co_await own.get(path, query);
        if (answer.kind != AnswerKind::unknownCode) {
            co_return answer;
        }
    }
    ApiAnswer inProcess = registry.answer(path, accessToken_);
    if (inProcess.kind != AnswerKind::unknownCode) {
        co_return inProcess;
    }

    const auto executor = co_await asio::this_coro::executor;
    auto search = std::make_shared<Search>(executor, code, query, accessToken_);
    // From here on cancel() and the destructor can stop the search.
    search_ = search;
    // 2. The other processes of this machine.
    for (const auto& url : endpointsOfOtherProcesses(settings_.endpointFolder)) {
        search->ask(url);
    }
    // Returns at once when no ask was started. One that takes longer than 2 s goes on and may
    // still win during the browsing below.
    co_await search->settle(Clock::now() + askStepLimit, false);

    // 3. The local network.
    if (!search->found && !search->stopped && settings_.dnsSd) {
        std::optional<DnsSdBrowser> browser;
        try {
            // A weak pointer, so that the browser does not keep the Search alive.
            browser.emplace(executor, [weak = std::weak_ptr<Search>(search)](std::string url) {
                if (auto self = weak.lock()) self->ask(url);
            });
        } catch (const std::exception& failure) {
            debugLog(std::string("network not searched: ") + failure.what());
            networkUnsearched_ = true;
        }
        if (browser) {
            const auto deadline = Clock::now() + settings_.browseTime;
            // Waits even with nothing pending, as endpoints may still turn up. With a browse time
            // of 3 s, the second settle() lasts until 3.5 s at most, and ends sooner once no ask
            // is pending.
            co_await search->settle(deadline, true);
            browser.reset();
            co_await search->settle(deadline + lateAnswerGrace, false);
        }
    }
    search->stop();
    // At this point inProcess is the registry's unknownCode answer.
    co_return search->found ? *search->found : inProcess;
}

} // namespace tessaport
