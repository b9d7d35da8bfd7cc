#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>

namespace boost::asio {
class thread_pool;
}

namespace tessaport {

// A job given to the disk thread and awaited on the loop that gave it.
class DiskJob {
public:
    explicit DiskJob(const boost::asio::any_io_executor& loop);
    ~DiskJob();

    // Waits until the job has run; rethrows what it threw, and throws when the
    // wait is cancelled. Await it once.
    boost::asio::awaitable<void> wait();

private:
    friend class DiskWorker;
    class Done;

    std::unique_ptr<Done> done_;
    std::exception_ptr failure_;
};

// One thread for an owner's file work, so that reads and writes of big parts
// never block the loop. Jobs run one at a time in the order given; the loop
// that gave a job counts as busy until it ends, and hears of its end when it
// waits for it.
class DiskWorker {
public:
    DiskWorker();
    // Runs the jobs already given, then ends the thread.
    ~DiskWorker();
    DiskWorker(const DiskWorker&) = delete;
    DiskWorker& operator=(const DiskWorker&) = delete;

    // Starts `job` now; the result can be awaited later. Call it on `loop`'s
    // thread. The job runs on the disk thread: it must hold what it uses.
    std::shared_ptr<DiskJob> start(const boost::asio::any_io_executor& loop, std::function<void()> job);
    // Runs `job` and waits for it.
    boost::asio::awaitable<void> run(std::function<void()> job);

private:
    std::unique_ptr<boost::asio::thread_pool> pool_;
};

} // namespace tessaport
