// One attempt's life on its own: its outcome is decided once, its last step
// and delay come before its close, and it ends only when every coroutine it
// started has returned.

#include "transfer/attempt.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaport::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The loop has no thread of its own: nothing in the attempt moves until a test runs or polls it.
// The callbacks and coroutines all append to `steps`, so its order is the order in which things
// happened.
class AttemptTest : public ::testing::Test {
protected:
    asio::io_context loop;
    // The second argument is the error reported when an exception escapes one of the attempt's
    // coroutines.
    std::shared_ptr<Attempt> attempt = std::make_shared<Attempt>(loop.get_executor(), TaskError::dataRead);
    std::optional<AttemptOutcome> outcome;
    std::vector<std::string> steps;

    void start()
    {
        attempt->onEnding = [this] { steps.push_back("ending"); };
        attempt->onClose = [this] { steps.push_back("close"); };
        // This only queues run(). A decision a test makes right after start() therefore falls
        // before run() has taken its first step.
        asio::co_spawn(loop, attempt->run(), [this](std::exception_ptr failure, AttemptOutcome ended) {
            // Thrown from a handler, the exception leaves loop.run_for() and fails the test
            // instead of being lost.
            if (failure) std::rethrow_exception(failure);
            outcome = ended;
        });
    }

    // Runs until the attempt has its outcome, at most a minute.
    bool runToOutcome()
    {
        // A loop that runs out of work counts as stopped, and run_for() would then return at once
        // without running later work, hence the restart.
        for (int i = 0; i < 6000 && !outcome; ++i) {
            loop.run_for(10ms);
            if (loop.stopped()) loop.restart();
        }
        return outcome.has_value();
    }

    // A member that waits an hour unless its wait is cancelled, then notes `name`.
    asio::awaitable<void> waitsAnHour(std::string name)
    {
        asio::steady_timer timer(loop, 1h);
        boost::system::error_code cancelled;
        // redirect_error turns the cancellation into an error code; as an exception it would skip
        // the note below.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        steps.push_back(name + (cancelled ? " cancelled" : " waited"));
    }
};

TEST_F(AttemptTest, FirstDecisionHoldsAndLaterOnesAreRefused)
{
    start();
    EXPECT_TRUE(attempt->fail(TaskError::peer, "the peer said so"));
    EXPECT_FALSE(attempt->end(TaskResult::success));
    EXPECT_FALSE(attempt->fail(TaskError::disconnected, "too late"));
    ASSERT_TRUE(runToOutcome());

    EXPECT_EQ(outcome->result, TaskResult::failed);
    EXPECT_EQ(outcome->error, TaskError::peer);
    // Three decisions were tried, yet each callback ran once.
    EXPECT_THAT(steps, ElementsAre("ending", "close"));
    EXPECT_TRUE(attempt->closed());
}

TEST_F(AttemptTest, LastStepRunsBeforeTheClose)
{
    start();
    auto last = [](std::vector<std::string>& noted) -> asio::awaitable<void> {
        noted.push_back("notice");
        co_return;
    };
    attempt->end(TaskResult::cancelled, 20ms, last(steps));
    ASSERT_TRUE(runToOutcome());
    EXPECT_EQ(outcome->result, TaskResult::cancelled);
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_THAT(steps, ElementsAre("ending", "notice", "close"));
}

TEST_F(AttemptTest, ThePeerClosingEndsTheDelayAfterTheOutcome)
{
    start();
    // An hour is far more than runToOutcome() allows, so the outcome can arrive in time only if
    // peerClosed() cuts the delay.
    attempt->end(TaskResult::success, std::chrono::duration_cast<std::chrono::milliseconds>(1h));
    loop.poll();
    EXPECT_THAT(steps, ElementsAre("ending"));

    attempt->peerClosed();
    ASSERT_TRUE(runToOutcome()) << "the delay was not cut short";
    EXPECT_EQ(outcome->result, TaskResult::success);
    EXPECT_THAT(steps, ElementsAre("ending", "close"));
}

TEST_F(AttemptTest, EndsOnlyAfterItsCoroutinesWhoseWaitsTheCloseCancels)
{
    start();
    attempt->spawn(waitsAnHour("first"));
    attempt->spawn(waitsAnHour("second"));
    // Brings both coroutines into their timer waits, so that the close has waits to cancel.
    loop.poll();
    EXPECT_THAT(steps, ::testing::IsEmpty());

    attempt->end(TaskResult::success);
    ASSERT_TRUE(runToOutcome());
    EXPECT_EQ(outcome->result, TaskResult::success);
    EXPECT_THAT(steps, ElementsAre("ending", "close", "first cancelled", "second cancelled"));
}

TEST_F(AttemptTest, WhatEscapesACoroutineFailsTheAttemptWithItsUnexpectedKind)
{
    start();
    attempt->lastStep = [this]() -> std::optional<asio::awaitable<void>> {
        // The vector is passed as a parameter because this closure is a temporary: captures would
        // die with it, while parameters live in the coroutine's frame.
        return [](std::vector<std::string>& noted) -> asio::awaitable<void> {
            noted.push_back("error notice");
            co_return;
        }(steps);
    };
    attempt->spawn(waitsAnHour("bystander"));
    attempt->spawn([]() -> asio::awaitable<void> {
        throw std::runtime_error("a fault");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would be
        // thrown at the call, before spawn() had anything to run.
        co_return;
    }());
    ASSERT_TRUE(runToOutcome());

    EXPECT_EQ(outcome->result, TaskResult::failed);
    EXPECT_EQ(outcome->error, TaskError::dataRead);
    EXPECT_THAT(steps, ElementsAre("ending", "error notice", "close", "bystander cancelled"));
}

} // namespace
} // namespace tessaport::test
