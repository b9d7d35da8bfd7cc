#pragma once

#include <functional>
#include <utility>

namespace tessaport {

// A facility's subscription; dropping it cancels it.
class Subscription {
public:
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Subscription()
    {
        if (cancel_) cancel_();
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    std::function<void()> cancel_;
};

} // namespace tessaport
