#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessaport::test {

// Runs `loop` until `done()` holds. False when it still does not after a
// generous limit, which only keeps a broken client from hanging the test.
inline bool runUntil(boost::asio::io_context& loop, const std::function<bool()>& done,
                     std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (loop.stopped()) {
            loop.restart();
        }
        loop.run_one_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Thrown by runToEnd for an operation that never ended.
struct OperationHung : std::logic_error {
    OperationHung() : std::logic_error("the operation did not end") {}
};

// Runs `operation` on `loop` to its end; gives its result or throws its failure.
template <class T> T runToEnd(boost::asio::io_context& loop, boost::asio::awaitable<T> operation)
{
    struct Outcome {
        std::optional<T> result;
        std::exception_ptr failure;
        bool done = false;
    };
    // Shared with the handler, which may still run after a hang.
    auto outcome = std::make_shared<Outcome>();
    boost::asio::co_spawn(loop, std::move(operation), [outcome](std::exception_ptr error, T value) {
        outcome->failure = error;
        if (!error) outcome->result = std::move(value);
        outcome->done = true;
    });
    if (!runUntil(loop, [&] { return outcome->done; })) {
        throw OperationHung();
    }
    if (outcome->failure) {
        std::rethrow_exception(outcome->failure);
    }
    return std::move(*outcome->result);
}

inline void runToEnd(boost::asio::io_context& loop, boost::asio::awaitable<void> operation)
{
    struct Outcome {
        std::exception_ptr failure;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    boost::asio::co_spawn(loop, std::move(operation), [outcome](std::exception_ptr error) {
        outcome->failure = error;
        outcome->done = true;
    });
    if (!runUntil(loop, [&] { return outcome->done; })) {
        throw OperationHung();
    }
    if (outcome->failure) {
        std::rethrow_exception(outcome->failure);
    }
}

// The failure's text, or nullopt when the operation succeeded. A hung
// operation is not caught.
template <class Operation> std::optional<std::string> failureOf(Operation&& operation)
{
    try {
        operation();
    } catch (const OperationHung&) {
        throw;
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    }
    return std::nullopt;
}

} // namespace tessaport::test
