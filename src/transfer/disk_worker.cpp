#include "transfer/disk_worker.hpp"

#include "common/with_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <pthread.h>

#include <mutex>

namespace tessaport {

namespace asio = boost::asio;

// The completion, handed to the loop only once the loop waits for it: a job
// awaited after it ended (the writes of a received item, say) wakes nobody.
using DoneChannel = asio::experimental::channel<void(boost::system::error_code)>;

class DiskJob::Done : public DoneChannel {
public:
    explicit Done(const asio::any_io_executor& loop) : DoneChannel(loop, 1) {}

    std::mutex mutex;
    bool finished = false; // guarded by mutex
    bool awaited = false; // guarded by mutex
};

DiskJob::DiskJob(const asio::any_io_executor& loop) : done_(std::make_unique<Done>(loop))
{
}

DiskJob::~DiskJob() = default;

asio::awaitable<void> DiskJob::wait()
{
    bool finished = false;
    {
        std::lock_guard lock(done_->mutex);
        finished = done_->finished;
        done_->awaited = !finished;
    }
    if (!finished) {
        auto [cancelled] = co_await done_->async_receive(withError);
        if (cancelled) {
            // The waiting coroutine is being cancelled: the job may still run, so
            // nothing it fills in may be read.
            throw boost::system::system_error(cancelled);
        }
    }
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

DiskWorker::DiskWorker() : pool_(std::make_unique<asio::thread_pool>(1))
{
    // Named so that per-thread CPU figures can tell it apart.
    asio::post(*pool_, [] { pthread_setname_np(pthread_self(), "tp_disk"); });
}

DiskWorker::~DiskWorker()
{
    pool_->join();
}

std::shared_ptr<DiskJob> DiskWorker::start(const asio::any_io_executor& loop, std::function<void()> job)
{
    auto pending = std::make_shared<DiskJob>(loop);
    asio::post(*pool_, [pending, job = std::move(job), busy = asio::make_work_guard(loop)]() mutable {
        try {
            job();
        } catch (...) {
            pending->failure_ = std::current_exception();
        }
        bool awaited = false;
        {
            std::lock_guard lock(pending->done_->mutex);
            pending->done_->finished = true;
            awaited = pending->done_->awaited;
        }
        if (awaited) {
            // The channel belongs to the loop: only its thread may touch it. The
            // job and the loop are let go there too: the completion may end the
            // loop's last task, and the loop with it, before this thread would
            // get to them. Posted through an untracked copy, which this thread
            // may drop at any time.
            const auto untracked = asio::prefer(busy.get_executor(), asio::execution::outstanding_work.untracked);
            asio::post(untracked, [pending = std::move(pending), busy = std::move(busy)]() mutable {
                pending->done_->try_send(boost::system::error_code{});
                busy.reset();
            });
        } else {
            busy.reset();
        }
    });
    return pending;
}

asio::awaitable<void> DiskWorker::run(std::function<void()> job)
{
    const auto loop = co_await asio::this_coro::executor;
    const auto pending = start(loop, std::move(job));
    co_await pending->wait();
}

} // namespace tessaport
