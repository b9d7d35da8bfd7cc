/*
 * Checks that a job started on the disk worker passes its end, normal or by exception, to a
 * coroutine that waits for it on an event loop. Four cases combine the two outcomes with the two
 * orders: the job ends before the wait starts, or while it is under way. Sleeps and the `ran` flag
 * bring about the wanted order.
 */
#include "transfer/disk_worker.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace tessaport::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A job's end reaches the loop whether the loop waits before or after it.
struct JobCase {
    const char* name;
    bool endsBeforeTheWait;
    bool throws;
};

// GoogleTest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const JobCase& job, std::ostream* out)
{
    *out << job.name;
}

class DiskJobTest : public ::testing::TestWithParam<JobCase> {};

TEST_P(DiskJobTest, WaitGivesTheJobsOutcome)
{
    const JobCase job = GetParam();
    asio::io_context loop;
    DiskWorker disk;
    std::atomic<bool> ran{false};

    auto work = [&]() -> asio::awaitable<void> {
        auto pending = disk.start(co_await asio::this_coro::executor, [&] {
            if (!job.endsBeforeTheWait) {
                std::this_thread::sleep_for(50ms); // the loop is waiting by now
            }
            // Set before the throw, so the loop below also ends when the job fails.
            ran = true;
            if (job.throws) {
                throw std::runtime_error("disk full");
            }
        });
        if (job.endsBeforeTheWait) {
            // Blocks the loop's thread on purpose: nothing can be handled on the loop until the
            // wait begins. It ends only because the job runs on another thread.
            while (!ran) {
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(5ms); // past the job's own bookkeeping
        }
        co_await pending->wait();
    };

    auto outcome = asio::co_spawn(loop, work(), asio::use_future);
    loop.run_for(10s); // a completion that never came would leave the wait hanging
    // get() would block for good on an unfinished future, since nobody runs the loop any more.
    ASSERT_EQ(outcome.wait_for(0s), std::future_status::ready) << "the wait never ended";
    if (job.throws) {
        EXPECT_THROW(outcome.get(), std::runtime_error);
    } else {
        EXPECT_NO_THROW(outcome.get());
    }
    EXPECT_TRUE(ran);
}

INSTANTIATE_TEST_SUITE_P(Orders, DiskJobTest,
                         ::testing::Values(JobCase{"EndsBeforeTheWait", true, false},
                                           JobCase{"EndsDuringTheWait", false, false},
                                           JobCase{"FailsBeforeTheWait", true, true},
                                           JobCase{"FailsDuringTheWait", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessaport::test
