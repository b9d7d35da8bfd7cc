/*
 * Provides a TransferTask without an engine, for tests that need exact control of what a task says
 * and when it ends. The static makers build Report functions; run() plays them in order and then
 * sleeps on a timer until end() or cancel() sets an outcome and wakes it. The outcome, timer and
 * paths are plain members without a lock, so run() and end() must be on the same loop.
 */
#pragma once

// A task that reports what a test scripts, then waits until the test ends it
// (or it is cancelled). It lives on the controller's core loop like any task.

#include "transfer/transfer_task.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tessaport::test {

class ScriptedTask : public TransferTask {
public:
    using Report = std::function<void(ScriptedTask&)>;

    explicit ScriptedTask(KavrelTaskMode mode, std::vector<Report> reports = {})
        : taskMode_(mode), reports_(std::move(reports))
    {
    }

    boost::asio::awaitable<TaskResult> run() override
    {
        // Created before the reports are played, so a report that ends the task finds a timer. The
        // 24 hours only have to outlast a test.
        timer_.emplace(co_await boost::asio::this_coro::executor, std::chrono::hours(24));
        for (auto& report : reports_)
            report(*this);
        // Cancelling a timer wakes only a wait that has already begun. If the task was ended
        // earlier, waiting now would sleep the full 24 hours.
        if (!outcome_) {
            // A cancelled wait completes with an error; taking it as a value keeps it from being
            // thrown out of the coroutine.
            boost::system::error_code ignored;
            co_await timer_->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        }
        // The fallback applies only when the timer runs out with no outcome set.
        co_return outcome_.value_or(TaskResult::failed);
    }
    void cancel() override { end(TaskResult::cancelled); }

    // Call on the core loop.
    void end(TaskResult result, std::optional<TaskError> error = std::nullopt)
    {
        // The first outcome stands: after end(success), a later cancel() changes nothing.
        if (outcome_) return;
        outcome_ = result;
        failure_ = error;
        if (timer_) timer_->cancel();
    }

    KavrelTaskMode mode() const override { return taskMode_; }
    std::optional<TaskError> error() const override { return failure_; }

    static Report code(std::string value)
    {
        return [value](ScriptedTask& task) { task.onCode(value); };
    }
    static Report check(std::string value)
    {
        return [value](ScriptedTask& task) { task.onCheck(value); };
    }
    // With the prefix "/in/" the item "a.txt" gets the shown path "/in/a.txt"; with no prefix
    // shownPath() stays empty. The paths are filled before onItemList is called, so its receiver
    // can already ask for them.
    static Report itemList(std::vector<std::pair<std::string, std::int64_t>> items, std::string pathPrefix = "")
    {
        return [items, pathPrefix](ScriptedTask& task) {
            ItemSizes sizes;
            for (const auto& [id, size] : items) {
                sizes.set(id, size);
                if (!pathPrefix.empty()) task.shownPaths_[id] = pathPrefix + id;
            }
            task.onItemList(sizes, {});
        };
    }
    static Report progress(std::string id, std::int64_t done, std::int64_t size)
    {
        return [=](ScriptedTask& task) { task.onProgress(id, done, size); };
    }
    static Report notice(ConnectionNotice what)
    {
        return [=](ScriptedTask& task) { task.onNotice(what); };
    }
    // The item is stored at `path`, as a receiver says of one that took another name.
    static Report storedAt(std::string id, std::string path)
    {
        return [=](ScriptedTask& task) { task.shownPaths_[id] = path; };
    }

    std::optional<std::string> shownPath(const std::string& id) const override
    {
        auto found = shownPaths_.find(id);
        return found == shownPaths_.end() ? std::nullopt : std::optional(found->second);
    }

protected:
    // The run() above does not use an engine, so there is none to make.
    std::shared_ptr<TransferEngine> createEngine() override { return nullptr; }
    TaskError buildFailure() const override { return TaskError::dataRead; }

private:
    KavrelTaskMode taskMode_;
    std::vector<Report> reports_;
    std::optional<boost::asio::steady_timer> timer_;
    std::optional<TaskResult> outcome_;
    std::optional<TaskError> failure_;
    std::map<std::string, std::string> shownPaths_;
};

} // namespace tessaport::test
