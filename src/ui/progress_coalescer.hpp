#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaport {

// What a task last said of one item's progress.
struct ItemProgress {
    std::string id;
    std::int64_t done = 0;
    std::int64_t size = 0;
    // Where a completed item landed, when known.
    std::optional<std::string> path;
};

// Gathers a task's progress reports on the core loop and hands them on at most
// once a frame, so that a task reporting every data part does not flood the UI
// thread. Each item keeps its latest report of the frame, in the order the items
// were first reported, so an item's last report is never dropped. Used on the
// core loop only.
class ProgressCoalescer : public std::enable_shared_from_this<ProgressCoalescer> {
public:
    using Deliver = std::function<void(std::vector<ItemProgress> reports)>;

    // One frame of a 60 Hz screen.
    static constexpr std::chrono::milliseconds frame{16};

    ProgressCoalescer(const boost::asio::any_io_executor& executor, Deliver deliver);
    ProgressCoalescer(const ProgressCoalescer&) = delete;
    ProgressCoalescer& operator=(const ProgressCoalescer&) = delete;

    void report(ItemProgress progress);
    // Hands on what has gathered at once: whatever the task says next (a new
    // item list, its outcome) must not overtake the progress said before it.
    void flush();

private:
    void schedule();

    boost::asio::steady_timer timer_;
    Deliver deliver_;
    std::vector<ItemProgress> pending_;
    // Each pending item's place in pending_.
    std::unordered_map<std::string, std::size_t> pendingIndex_;
    std::chrono::steady_clock::time_point lastDelivery_;
    bool scheduled_ = false;
};

} // namespace tessaport
