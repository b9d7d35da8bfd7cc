/*
 * Keeps one asynchronous hiredis connection to Redis going on an asio loop. connect() opens it and
 * queues the handshake, SocketWatcher passes socket readiness to hiredis, and the last handshake
 * reply marks it ready; a loss goes to lost(), which tries again after a pause. Commands travel
 * from call() through send() and command(), and come back through onCommandReply() as a copy
 * posted to the loop. With a channel set, the connection only receives messages. Nothing here
 * takes a lock, so calls must be made on the loop's thread.
 */
#include "server/redis_connection.hpp"

#include "server/rendezvous_store.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <utility>

namespace tessaport {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds reconnectDelay{500};

// hiredis frees its reply when the callback returns, so what is to outlast it is copied, nested
// arrays by recursion. Texts are copied by length, since they may hold zero bytes. Types without a
// case, nil among them, keep the default kind.
RedisReply copyReply(const redisReply& reply)
{
    RedisReply copy;
    switch (reply.type) {
    case REDIS_REPLY_INTEGER:
        copy.kind = RedisReply::Kind::integer;
        copy.integer = reply.integer;
        break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR:
        copy.kind = reply.type == REDIS_REPLY_STRING ? RedisReply::Kind::text
            : reply.type == REDIS_REPLY_STATUS       ? RedisReply::Kind::status
                                                     : RedisReply::Kind::error;
        copy.text.assign(reply.str, reply.len);
        break;
    case REDIS_REPLY_ARRAY:
        copy.kind = RedisReply::Kind::array;
        copy.elements.reserve(reply.elements);
        for (std::size_t i = 0; i < reply.elements; ++i) {
            copy.elements.push_back(copyReply(*reply.element[i]));
        }
        break;
    default:
        break;
    }
    return copy;
}

// Waits on the socket of one hiredis context for the loop and hands readiness
// to hiredis. It lives until its context is cleaned up and no wait is pending.
class SocketWatcher : public std::enable_shared_from_this<SocketWatcher> {
public:
    SocketWatcher(asio::any_io_executor executor, redisAsyncContext* context)
        : context_(context), socket_(executor, context->c.fd)
    {
    }

    ~SocketWatcher()
    {
        // hiredis closes the socket itself.
        if (socket_.is_open()) {
            socket_.release();
        }
    }

    static void attach(const std::shared_ptr<SocketWatcher>& watcher, redisAsyncContext* context)
    {
        // hiredis holds a plain pointer; this reference is dropped on cleanup.
        watcher->self_ = watcher;
        context->ev.data = watcher.get();
        context->ev.addRead = [](void* data) {
            static_cast<SocketWatcher*>(data)->want(&SocketWatcher::reading_, true);
        };
        context->ev.delRead = [](void* data) { static_cast<SocketWatcher*>(data)->reading_.wanted = false; };
        context->ev.addWrite = [](void* data) {
            static_cast<SocketWatcher*>(data)->want(&SocketWatcher::writing_, false);
        };
        context->ev.delWrite = [](void* data) { static_cast<SocketWatcher*>(data)->writing_.wanted = false; };
        context->ev.cleanup = [](void* data) { static_cast<SocketWatcher*>(data)->cleanup(); };
    }

private:
    // wanted is what hiredis asked for, waiting is whether an async_wait is under way. Kept apart,
    // they allow at most one wait per direction however often hiredis asks.
    struct Interest {
        bool wanted = false;
        bool waiting = false;
    };

    void want(Interest SocketWatcher::*which, bool read)
    {
        Interest& interest = this->*which;
        interest.wanted = true;
        if (interest.waiting || gone_) {
            return;
        }
        interest.waiting = true;
        // The wait fires once, so the handler starts a new one while wanted stays set. It holds a
        // shared reference, so the watcher outlives a context that is cleaned up meanwhile; gone_
        // then keeps it from using context_.
        socket_.async_wait(read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
                           [self = shared_from_this(), which, read](boost::system::error_code error) {
                               Interest& interest = self.get()->*which;
                               // Cleared before hiredis is called, since hiredis may ask again
                               // from inside. That request then starts the wait itself, and the
                               // want() below sees it pending and does nothing.
                               interest.waiting = false;
                               if (error || self->gone_ || !interest.wanted) {
                                   return;
                               }
                               if (read) {
                                   redisAsyncHandleRead(self->context_);
                               } else {
                                   redisAsyncHandleWrite(self->context_);
                               }
                               // hiredis may have cleaned up meanwhile; want() checks that.
                               if ((self.get()->*which).wanted) {
                                   self->want(which, read);
                               }
                           });
    }

    // Called by hiredis as it frees the context. Releasing the descriptor ends pending waits with
    // an error, and dropping self_ comes last because it may destroy this object.
    void cleanup()
    {
        gone_ = true;
        reading_.wanted = false;
        writing_.wanted = false;
        // Before hiredis closes the socket, so that a later socket with the
        // same number is not taken off the loop's watch list.
        socket_.release();
        self_.reset();
    }

    redisAsyncContext* context_;
    asio::posix::stream_descriptor socket_;
    Interest reading_;
    Interest writing_;
    bool gone_ = false;
    std::shared_ptr<SocketWatcher> self_;
};

} // namespace

struct RedisConnection::Impl {
    asio::any_io_executor executor;
    RedisAddress address;
    std::string password;
    std::string channel;
    OnMessage onMessage;
    std::function<void()> onUp;
    std::function<void()> onDown;
    asio::steady_timer retryTimer{executor};
    // Null between attempts and after close(). Once it is running, hiredis itself frees a context
    // that fails or disconnects, so only close() and an early failure in connect() free it here.
    redisAsyncContext* context = nullptr;
    bool ready = false;
    bool closing = false;
    bool failureLogged = false;

    Impl(asio::any_io_executor loop, RedisAddress where, std::string secret)
        : executor(std::move(loop)), address(std::move(where)), password(std::move(secret))
    {
    }

    std::string name() const { return address.host + ":" + std::to_string(address.port); }

    void connect()
    {
        redisAsyncContext* fresh = redisAsyncConnect(address.host.c_str(), address.port);
        if (fresh == nullptr) {
            lost("out of memory");
            return;
        }
        if (fresh->err != 0) {
            // Copied first, because the text lies inside the context that is freed next.
            const std::string reason = fresh->errstr;
            redisAsyncFree(fresh);
            lost(reason);
            return;
        }
        context = fresh;
        context->data = this;
        // The hooks must be in place before the connect callback is set, because setting it makes
        // hiredis ask for write readiness at once.
        SocketWatcher::attach(std::make_shared<SocketWatcher>(executor, context), context);
        redisAsyncSetConnectCallback(context, &Impl::onConnected);
        redisAsyncSetDisconnectCallback(context, &Impl::onDisconnected);

        // Sent at once; hiredis writes them when the connection is made.
        if (!password.empty()) {
            command({"AUTH", password}, &Impl::onHandshakeReply, nullptr);
        }
        if (address.database != 0) {
            command({"SELECT", std::to_string(address.database)}, &Impl::onHandshakeReply, nullptr);
        }
        // The last command of the handshake decides readiness: Redis answers in order, so its
        // reply comes after those to AUTH and SELECT.
        if (channel.empty()) {
            command({"PING"}, &Impl::onReadyReply, nullptr);
        } else {
            command({"SUBSCRIBE", channel}, &Impl::onSubscriberReply, nullptr);
        }
    }

    // Needs a context. hiredis formats the arguments into its own buffer during the call, so the
    // pointers need to hold only until it returns. False means that hiredis did not take the
    // command and will not call back.
    bool command(const std::vector<std::string>& arguments, redisCallbackFn* callback, void* data)
    {
        std::vector<const char*> pointers;
        std::vector<std::size_t> lengths;
        pointers.reserve(arguments.size());
        lengths.reserve(arguments.size());
        for (const auto& argument : arguments) {
            pointers.push_back(argument.data());
            lengths.push_back(argument.size());
        }
        return redisAsyncCommandArgv(context, callback, data, static_cast<int>(arguments.size()), pointers.data(),
                                     lengths.data()) == REDIS_OK;
    }

    void becomeReady()
    {
        if (ready) {
            return;
        }
        ready = true;
        if (failureLogged) {
            spdlog::info("Redis at {} reached again", name());
        }
        failureLogged = false;
        if (onUp) {
            onUp();
        }
    }

    // The context is gone (hiredis frees it after the callback); try again soon.
    void lost(const std::string& reason)
    {
        context = nullptr;
        const bool wasReady = ready;
        ready = false;
        // close() ends here too, through the disconnect callback: no log line, no onDown and no
        // retry.
        if (closing) {
            return;
        }
        // With Redis down for 10 seconds and each attempt failing at once there are about 20
        // attempts but one such line, since the flag stays set until becomeReady() clears it.
        if (!failureLogged) {
            spdlog::error("Redis at {} unreachable: {}", name(), reason);
            failureLogged = true;
        }
        if (wasReady && onDown) {
            onDown();
        }
        retryTimer.expires_after(reconnectDelay);
        retryTimer.async_wait([this](boost::system::error_code error) {
            if (!error && !closing) {
                connect();
            }
        });
    }

    static Impl& of(const redisAsyncContext* context) { return *static_cast<Impl*>(context->data); }

    // hiredis reports a failed attempt only here and the end of an established connection only to
    // onDisconnected, so lost() runs once for a context.
    static void onConnected(const redisAsyncContext* context, int status)
    {
        if (status != REDIS_OK) {
            of(context).lost(context->errstr);
        }
    }

    static void onDisconnected(const redisAsyncContext* context, int status)
    {
        of(context).lost(status == REDIS_OK ? "disconnected" : context->errstr);
    }

    static void onHandshakeReply(redisAsyncContext* context, void* reply, void*)
    {
        const auto* answer = static_cast<redisReply*>(reply);
        if (answer != nullptr && answer->type == REDIS_REPLY_ERROR) {
            // A wrong password or database: drop the connection and try again later.
            spdlog::error("Redis at {} refused the connection: {}", of(context).name(),
                          std::string(answer->str, answer->len));
            // Keeps lost() from logging the disconnect that follows as a second error.
            of(context).failureLogged = true;
            redisAsyncDisconnect(context);
        }
    }

    static void onReadyReply(redisAsyncContext* context, void* reply, void*)
    {
        const auto* answer = static_cast<redisReply*>(reply);
        if (answer != nullptr && answer->type != REDIS_REPLY_ERROR) {
            of(context).becomeReady();
        }
    }

    // Called for the subscription's confirmation and then for every message.
    static void onSubscriberReply(redisAsyncContext* context, void* reply, void*)
    {
        const auto* answer = static_cast<redisReply*>(reply);
        // Confirmations and messages both have three elements. A confirmation carries a number in
        // the last place, so that element's type is checked only for messages.
        if (answer == nullptr || answer->type != REDIS_REPLY_ARRAY || answer->elements != 3) {
            return;
        }
        Impl& self = of(context);
        const std::string_view kind(answer->element[0]->str, answer->element[0]->len);
        if (kind == "subscribe") {
            self.becomeReady();
        } else if (kind == "message" && answer->element[2]->type == REDIS_REPLY_STRING && self.onMessage) {
            self.onMessage(std::string_view(answer->element[2]->str, answer->element[2]->len));
        }
    }

    // Takes back the callback that send() released, so it is freed when this returns. The call is
    // posted so that it runs outside hiredis and may itself send or close. A null reply, given
    // when the connection breaks, becomes an empty optional.
    static void onCommandReply(redisAsyncContext* context, void* reply, void* data)
    {
        std::unique_ptr<OnReply> onReply(static_cast<OnReply*>(data));
        std::optional<RedisReply> copy;
        if (reply != nullptr) {
            copy = copyReply(*static_cast<redisReply*>(reply));
        }
        asio::post(of(context).executor,
                   [onReply = std::move(*onReply), copy = std::move(copy)]() mutable { onReply(std::move(copy)); });
    }
};

RedisConnection::RedisConnection(asio::any_io_executor executor, RedisAddress address, std::string password)
    : impl_(std::make_unique<Impl>(std::move(executor), std::move(address), std::move(password)))
{
}

RedisConnection::~RedisConnection()
{
    close();
}

// Has to come before start(): connect() reads the channel to choose between PING and SUBSCRIBE,
// and does so again at each reconnect.
void RedisConnection::subscribe(std::string channel, OnMessage onMessage)
{
    impl_->channel = std::move(channel);
    impl_->onMessage = std::move(onMessage);
}

void RedisConnection::start(std::function<void()> onUp, std::function<void()> onDown)
{
    impl_->onUp = std::move(onUp);
    impl_->onDown = std::move(onDown);
    impl_->connect();
}

bool RedisConnection::up() const
{
    return impl_->ready;
}

void RedisConnection::close()
{
    // Set first, because freeing the context can call onDisconnected and so lost(), which must not
    // plan another attempt.
    impl_->closing = true;
    impl_->retryTimer.cancel();
    if (impl_->context != nullptr) {
        // Runs every pending callback with no reply, then the cleanup.
        redisAsyncContext* context = std::exchange(impl_->context, nullptr);
        redisAsyncFree(context);
    }
    impl_->ready = false;
}

// onReply is posted and never runs inside send(). It gets an empty optional when the connection is
// not ready or has a channel, or when hiredis refuses the command.
void RedisConnection::send(std::vector<std::string> arguments, OnReply onReply)
{
    if (impl_->ready && impl_->channel.empty()) {
        // hiredis carries only a plain pointer. The holder owns the callback until hiredis has
        // accepted it; after a refusal the callback is moved back out and answered below.
        auto holder = std::make_unique<OnReply>(std::move(onReply));
        if (impl_->command(arguments, &Impl::onCommandReply, holder.get())) {
            holder.release(); // hiredis hands it back to onCommandReply
            return;
        }
        onReply = std::move(*holder);
    }
    asio::post(impl_->executor, [onReply = std::move(onReply)] { onReply(std::nullopt); });
}

// Suspends the caller until send() answers. A missing reply is thrown as StoreUnavailable at the
// co_await; an error reply from Redis is returned like any other, so callers have to check its
// kind.
asio::awaitable<RedisReply> RedisConnection::call(std::vector<std::string> arguments)
{
    auto reply = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, RedisReply)>(
        [this](auto handler, std::vector<std::string> arguments) {
            // The handler can only be moved, but std::function needs a copyable callable, so the
            // handler sits behind a shared pointer.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            send(std::move(arguments), [shared](std::optional<RedisReply> reply) {
                if (!reply) {
                    std::move (*shared)(std::make_exception_ptr(StoreUnavailable("Redis is unreachable")),
                                        RedisReply{});
                } else {
                    std::move (*shared)(std::exception_ptr{}, std::move(*reply));
                }
            });
        },
        asio::use_awaitable, std::move(arguments));
    co_return reply;
}

} // namespace tessaport
