#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>

namespace tessaport {

// Coroutines that belong together: started into the group, cancelled as one
// and awaited as one. Only for use on the loop's own thread.
class CoroutineGroup {
public:
    // Gets what escaped a member; the member has ended.
    using OnFailure = std::function<void(std::exception_ptr failure)>;

    CoroutineGroup(boost::asio::any_io_executor executor, OnFailure onFailure);
    ~CoroutineGroup();
    CoroutineGroup(const CoroutineGroup&) = delete;
    CoroutineGroup& operator=(const CoroutineGroup&) = delete;

    void spawn(boost::asio::awaitable<void> work);
    // Aborts the operation each member waits on now; the members decide how
    // to end from there.
    void cancel();
    // Until every member, also one started meanwhile, has returned.
    boost::asio::awaitable<void> join();
    bool empty() const;

private:
    struct State;
    static boost::asio::awaitable<void> member(std::shared_ptr<State> state, boost::asio::awaitable<void> work);

    boost::asio::any_io_executor executor_;
    std::shared_ptr<State> state_;
};

} // namespace tessaport
