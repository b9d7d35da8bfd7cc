/*
 * Performs one HTTP GET per call and sorts the outcome into an object, "not known" or an
 * exception. getObject() registers an Exchange as the one in progress and runs send(), which
 * parses the base URL, resolves the host, opens a plain or TLS stream and passes it to sendOver().
 * The Exchange holds what cancel() has to reach: the lookup, the stream and a flag that is read
 * between the steps. lastStatus_ carries the status from send() back to get().
 */
#include "connection/http_api_client.hpp"

#include "connection/host_lookup.hpp"
#include "connection/tls_client.hpp"
#include "connection/web_url.hpp"
#include "wire/bounded_json.hpp"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <stdexcept>
#include <type_traits>
#include <variant>

namespace tessaport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using PlainStream = beast::tcp_stream;
using SecureStream = beast::ssl_stream<beast::tcp_stream>;
using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

constexpr std::string_view statusFailure = "http get status code: ";
constexpr std::string_view cancelledFailure = "cancelled";
// Far above any answer of the service; a body beyond it is not one.
constexpr std::uint64_t maxAnswerBytes = 1024 * 1024;

void throwIfCancelled(const bool& cancelled)
{
    if (cancelled) {
        throw std::runtime_error(std::string(cancelledFailure));
    }
}

// The base URL's path followed by `path` without its leading "/"; the query
// members, when there are any, replace the base URL's query.
std::string requestTarget(const WebUrl& base, std::string_view path, const ApiClient::Query& query)
{
    // With the base path "/v1/" and `path` "/key", the target is "/v1/key". Two members a=1 and
    // b=2 append "?a=1&b=2".
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    std::string target = base.path + std::string(path);
    if (query.empty()) {
        return base.query.empty() ? target : target + "?" + base.query;
    }
    std::string encoded;
    for (const auto& [name, value] : query) {
        encoded += (encoded.empty() ? "" : "&") + percentEncoded(name) + "=" + percentEncoded(value);
    }
    return target + "?" + encoded;
}

// The body of a 200 answer; nullopt for 400-499: the service does not know
// the code (or does not want this device to ask, or another receiver has it).
std::optional<Json> objectFrom(const Response& response)
{
    const unsigned status = response.result_int();
    // Other 2xx statuses and redirects are failures too: 204 or 302 ends in the throw below.
    if (status == 200) {
        BoundedJson answer = parseBoundedJson(response.body());
        if (answer.cut || !answer.value.is_object()) {
            throw std::runtime_error("the API answer is not a JSON object");
        }
        return std::move(answer.value);
    }
    if (status >= 400 && status <= 499) {
        return std::nullopt;
    }
    throw std::runtime_error(std::string(statusFailure) + std::to_string(status));
}

// The handshake is compiled in for TLS alone. `cancelled` is a reference into the Exchange, so
// each check sees its current value. The limit is renewed before each step: with 10 s, a TLS
// exchange may take 10 s each for connecting, handshake, writing and reading, so 40 s after the
// lookup.
template <class Stream>
asio::awaitable<Response> sendOver(Stream& stream, const HostLookup::Endpoints& endpoints, const Request& request,
                                   std::chrono::steady_clock::duration limit, const bool& cancelled)
{
    auto& connection = beast::get_lowest_layer(stream);
    connection.expires_after(limit);
    co_await connection.async_connect(endpoints, asio::use_awaitable);
    if constexpr (std::is_same_v<Stream, SecureStream>) {
        throwIfCancelled(cancelled);
        connection.expires_after(limit);
        co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    }
    // A step may have completed just before cancel() closed the socket and then resumes without an
    // error; this check keeps the next one from starting.
    throwIfCancelled(cancelled);
    connection.expires_after(limit);
    co_await http::async_write(stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(maxAnswerBytes);
    connection.expires_after(limit);
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    // The whole answer is here; a TLS goodbye would only add a round trip.
    connection.close();
    co_return parser.release();
}

} // namespace

// Shared by the coroutines and current_, so that cancel() can act on it while they are suspended.
struct HttpApiClient::Exchange {
    explicit Exchange(const asio::any_io_executor& executor) : lookup(executor) {}

    void cancel()
    {
        // Set first, so that a coroutine woken by the closing below finds it.
        cancelled = true;
        lookup.cancel();
        std::visit(
            [](auto& stream) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(stream)>, std::monostate>) {
                    beast::get_lowest_layer(*stream).close();
                }
            },
            stream);
    }

    HostLookup lookup;
    // Declared before the stream: members are destroyed in reverse order, so the stream goes
    // before its context.
    std::shared_ptr<asio::ssl::context> tls;
    std::variant<std::monostate, std::unique_ptr<PlainStream>, std::unique_ptr<SecureStream>> stream;
    bool cancelled = false;
};

HttpApiClient::HttpApiClient(std::string baseUrl, std::string accessToken,
                             std::chrono::steady_clock::duration stepLimit, std::string caFile)
    : baseUrl_(std::move(baseUrl)),
      accessToken_(std::move(accessToken)),
      stepLimit_(stepLimit),
      caFile_(std::move(caFile))
{
}

HttpApiClient::~HttpApiClient() = default;

asio::awaitable<ApiAnswer> HttpApiClient::get(std::string path, Query query)
{
    const auto object = co_await getObject(std::move(path), std::move(query));
    if (object) {
        co_return readRendezvousAnswer(*object);
    }
    // send() stored the status before it returned nullopt, so codeInUseStatus can be told from the
    // other 4xx answers here.
    co_return ApiAnswer{lastStatus_ == codeInUseStatus ? AnswerKind::codeInUse : AnswerKind::unknownCode, {}};
}

// cancelled_ is not reset, so a cancelled client refuses further requests. The client must outlive
// this coroutine, which touches its members after waiting.
asio::awaitable<std::optional<Json>> HttpApiClient::getObject(std::string path, Query query)
{
    throwIfCancelled(cancelled_);
    auto current = std::make_shared<Exchange>(co_await asio::this_coro::executor);
    current_ = current;
    std::exception_ptr failure;
    std::optional<Json> answer;
    try {
        answer = co_await send(current, std::move(path), std::move(query));
    } catch (...) {
        // Kept and rethrown later, so that current_ is cleared on failure as on success.
        failure = std::current_exception();
    }
    if (current_ == current) {
        current_.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return answer;
}

asio::awaitable<std::optional<Json>> HttpApiClient::send(std::shared_ptr<Exchange> exchange, std::string path,
                                                         Query query)
{
    const auto url = parseWebUrl(baseUrl_);
    if (!url || (url->scheme != "http" && url->scheme != "https")) {
        throw std::runtime_error("the API URL is not an http or https URL");
    }
    // Beast writes HTTP/1.1 as 11.
    Request request{http::verb::get, requestTarget(*url, path, query), 11};
    request.set(http::field::host, url->hostHeader());
    request.set(http::field::accept, "application/json");
    if (!accessToken_.empty()) {
        request.set(http::field::authorization, "Bearer " + accessToken_);
    }

    const auto endpoints = co_await exchange->lookup.resolve(url->host, url->port, stepLimit_);
    // A lookup answered just before cancel() returns its endpoints without an exception.
    throwIfCancelled(exchange->cancelled);
    const auto executor = co_await asio::this_coro::executor;
    Response response;
    if (url->secure) {
        exchange->tls = makeTlsClientContext(caFile_);
        auto stream = std::make_unique<SecureStream>(executor, *exchange->tls);
        // The expected name has to be set before sendOver() starts the handshake.
        expectServerName(stream->native_handle(), url->host);
        // Moving the unique_ptr into the variant leaves the stream itself where it is, so this
        // reference stays valid.
        auto& secure = *stream;
        exchange->stream = std::move(stream);
        response = co_await sendOver(secure, endpoints, request, stepLimit_, exchange->cancelled);
    } else {
        auto stream = std::make_unique<PlainStream>(executor);
        auto& plain = *stream;
        exchange->stream = std::move(stream);
        response = co_await sendOver(plain, endpoints, request, stepLimit_, exchange->cancelled);
    }
    // Stored before objectFrom(), which throws for a status such as 500; lastStatus() can still
    // tell it.
    lastStatus_ = response.result_int();
    co_return objectFrom(response);
}

void HttpApiClient::cancel()
{
    cancelled_ = true;
    if (current_) {
        current_->cancel();
    }
}

} // namespace tessaport
