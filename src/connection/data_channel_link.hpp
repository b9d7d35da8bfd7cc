#pragma once

#include "common/wake_signal.hpp"
#include "connection/channel_proof.hpp"
#include "connection/peer_connection.hpp"
#include "wire/data_channel_command.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaport {

// Carries one attempt's transfer over its data channel: commands as JSON text,
// read into DataChannelCommand on arrival, data parts as binary messages, with
// a brake on the channel's buffered amount.
class DataChannelLink {
    enum class ProofState { waitingForOpen, waitingForPeer, proven, refused };

public:
    struct Events {
        std::function<void()> onOpen;
        std::function<void()> onClosed;
        std::function<void(const DataChannelCommand& command)> onRecvCommand;
        std::function<void(std::vector<std::uint8_t> bytes)> onBinary;
        std::function<void(const std::string& failure)> onSendFailed;
    };

    static constexpr std::uint64_t bufferedAmountLimit = 1048576;
    static constexpr std::chrono::milliseconds brakeLimit{1000};

    explicit DataChannelLink(boost::asio::any_io_executor executor, Events events = {});
    ~DataChannelLink();

    // Who listens from now on: the engine that runs over the link.
    void setEvents(Events events) { events_ = std::move(events); }

    // How the peer proves that it holds the code. `plan` is asked when the
    // channel opens; until the peer's proof has arrived and matches, onOpen
    // is held back and nothing the peer sends is taken. Without a plan the
    // channel is taken as it opens.
    struct Proof {
        std::function<ChannelProof()> plan;
        // With the check both users can compare; empty for a peer that proves nothing.
        std::function<void(const std::string& check)> onConfirmed;
        std::function<void(const std::string& why)> onRefused;
        // A peer that has not sent its proof this long after the channel opened is refused.
        std::chrono::milliseconds limit{15000};
    };
    void requireProof(Proof proof) { proof_ = std::move(proof); }

    void attach(std::shared_ptr<DataChannel> channel);
    bool hasChannel() const { return channel_ != nullptr; }
    // The channel has reported itself open.
    bool opened() const { return opened_; }
    // Open, and the peer has proved the code (or was not asked to).
    bool proven() const { return opened_ && proofState_ == ProofState::proven; }
    std::optional<std::uint64_t> maxMessageSize() const;
    // Bytes the stack has passed on to the transport so far: it grows while the link moves.
    std::uint64_t bytesPassedOn() const;

    // Each completes when the message has been handed to the channel, dropped
    // (no channel) or its failure reported through onSendFailed.
    boost::asio::awaitable<void> sendCommand(std::string_view name, const nlohmann::ordered_json& fields);
    boost::asio::awaitable<void> sendBinary(std::vector<std::uint8_t> bytes);
    // Whether a peer that proved the code still answers: true when anything
    // arrives from it within `limit` of a "ping". False for a channel that is
    // not open and proven.
    boost::asio::awaitable<bool> peerAnswers(std::chrono::milliseconds limit);
    // Completes when the stack has passed everything queued on to the
    // transport, the channel is closed or gone, or `limit` has passed.
    boost::asio::awaitable<void> drain(std::chrono::milliseconds limit);

    void close();

private:
    boost::asio::awaitable<void> send(const std::uint8_t* data, std::size_t size, bool binary);
    // Waits until at most `amount` is queued, the channel is closed or gone, or the deadline.
    boost::asio::awaitable<void> waitForBufferedAtMost(std::uint64_t amount, WakeSignal::Clock::time_point deadline);
    void onState(DataChannelState state);
    void onMessage(std::vector<std::uint8_t> data, bool binary);
    void startProof();
    // Whether the message was the peer's proof or came before it.
    bool takeAsProof(const std::vector<std::uint8_t>& data, bool binary);
    void refuse(const std::string& why);
    // Sends a short command at once, past the brake.
    void sendNow(std::string_view name);

    Events events_;
    Proof proof_;
    ProofState proofState_ = ProofState::waitingForOpen;
    ChannelProof plan_;
    boost::asio::steady_timer proofDeadline_;
    bool opened_ = false;
    std::shared_ptr<DataChannel> channel_;
    WakeSignal bufferedAmountChanged_;
    WakeSignal heard_;
    std::uint64_t messagesHeard_ = 0;
    std::uint64_t bytesHanded_ = 0;
    std::shared_ptr<bool> alive_;
};

} // namespace tessaport
