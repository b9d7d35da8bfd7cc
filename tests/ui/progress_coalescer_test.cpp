// The core's side of progress: a task reporting every data part reaches the
// UI thread at most once a frame, with each item's last report kept and the
// items in the order they were first reported.

#include "ui/progress_coalescer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace tessaport::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Delivery {
    Clock::time_point at;
    std::vector<ItemProgress> reports;
};

class Coalescing : public ::testing::Test {
protected:
    boost::asio::io_context loop;
    std::vector<Delivery> deliveries;
    std::shared_ptr<ProgressCoalescer> coalescer =
        std::make_shared<ProgressCoalescer>(loop.get_executor(), [this](std::vector<ItemProgress> reports) {
            deliveries.push_back({Clock::now(), std::move(reports)});
        });

    void report(const std::string& id, std::int64_t done, std::int64_t size = 100)
    {
        coalescer->report(ItemProgress{.id = id, .done = done, .size = size});
    }
    // What a delivery said, as id and bytes done.
    static std::vector<std::pair<std::string, std::int64_t>> said(const Delivery& delivery)
    {
        std::vector<std::pair<std::string, std::int64_t>> found;
        for (const ItemProgress& progress : delivery.reports)
            found.emplace_back(progress.id, progress.done);
        return found;
    }
};

TEST_F(Coalescing, ABurstWithinAFrameCrossesOnceWithEachItemsLastReport)
{
    boost::asio::post(loop, [&] {
        report("a", 1); // the first after a quiet frame goes at once
        for (std::int64_t done = 2; done <= 1000; ++done) {
            report("a", done / 10);
            report("b", done / 20);
            if (done % 100 == 0) report("c", done / 100, 10);
        }
    });
    loop.run();

    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(said(deliveries[0]), (std::vector<std::pair<std::string, std::int64_t>>{{"a", 1}}));
    EXPECT_EQ(said(deliveries[1]),
              (std::vector<std::pair<std::string, std::int64_t>>{{"a", 100}, {"b", 50}, {"c", 10}}));
}

TEST_F(Coalescing, DeliveriesAreAFrameApartAndTheLastReportArrives)
{
    // A report every millisecond for a while, as data parts come.
    boost::asio::steady_timer pace(loop);
    int sent = 0;
    std::function<void()> next = [&] {
        report("big", ++sent);
        if (sent == 120) return;
        pace.expires_after(std::chrono::milliseconds(1));
        pace.async_wait([&](const boost::system::error_code&) { next(); });
    };
    boost::asio::post(loop, next);
    loop.run();

    ASSERT_GE(deliveries.size(), 2u);
    for (std::size_t at = 1; at < deliveries.size(); ++at) {
        EXPECT_GE(deliveries[at].at - deliveries[at - 1].at, ProgressCoalescer::frame) << "delivery " << at;
        EXPECT_EQ(deliveries[at].reports.size(), 1u);
    }
    EXPECT_EQ(said(deliveries.back()), (std::vector<std::pair<std::string, std::int64_t>>{{"big", 120}}));
}

TEST_F(Coalescing, AFlushHandsOnAtOnceSoThatWhatFollowsCannotOvertakeIt)
{
    std::vector<std::string> order;
    boost::asio::post(loop, [&] {
        report("a", 1);
        report("a", 2);
        report("b", 7);
        coalescer->flush();
        order.push_back("flushed " + std::to_string(deliveries.size()));
    });
    loop.run();

    EXPECT_EQ(order, std::vector<std::string>{"flushed 2"});
    ASSERT_EQ(deliveries.size(), 2u); // the frame's end finds nothing left to send
    EXPECT_EQ(said(deliveries[1]), (std::vector<std::pair<std::string, std::int64_t>>{{"a", 2}, {"b", 7}}));
}

TEST_F(Coalescing, ACoalescerGoneBeforeItsFrameEndsDeliversNothingMore)
{
    boost::asio::post(loop, [&] {
        report("a", 1);
        report("a", 2);
        coalescer.reset();
    });
    loop.run();

    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(said(deliveries[0]), (std::vector<std::pair<std::string, std::int64_t>>{{"a", 1}}));
}

} // namespace
} // namespace tessaport::test
