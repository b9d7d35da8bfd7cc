#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tessaport::test {

// A signaling server on a loopback port, on its own thread, that the test
// plays: each text frame goes to `onFrame` with the number of the connection
// it came on (0, 1, ... in the order they were accepted), and only what the
// test sends reaches a device. Everything runs on the relay's own loop.
class SignalingRelay {
public:
    using OnFrame = std::function<void(int from, const std::string& text)>;

    explicit SignalingRelay(OnFrame onFrame);
    ~SignalingRelay();
    SignalingRelay(const SignalingRelay&) = delete;
    SignalingRelay& operator=(const SignalingRelay&) = delete;

    // "ws://127.0.0.1:<port>/signal"
    std::string url() const;
    boost::asio::any_io_executor executor() const;
    // Call on the relay's loop. Frames for a connection not yet accepted wait for it.
    void send(int to, std::string text);
    // Runs `work` on the relay's loop and waits for it.
    void runOnLoop(const std::function<void()>& work);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessaport::test
