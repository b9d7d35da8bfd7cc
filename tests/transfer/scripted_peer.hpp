#pragma once

// One real engine on its own event loop against a peer that the test plays by
// hand. While a ScriptedPeer exists every peer connection is a double: the API
// step and signaling are the in-process ones, but the data channel is a
// ScriptedChannel that the test opens, feeds and reads message by message.

#include "connection/peer_connection.hpp"
#include "transfer/transfer_task.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaport::test {

// A command the engine sent.
struct SentCommand {
    std::string type;
    Json fields; // without "type"
};

// A data part the engine sent.
struct SentPart {
    std::int64_t position = 0;
    Bytes payload;
};

class ScriptedProver;

class ScriptedChannel : public DataChannel {
public:
    struct Message {
        bool binary = false;
        Bytes bytes;
    };

    // `engineSends`: the engine at this end sends data parts (and takes acknowledgements).
    ScriptedChannel(std::string label, bool engineSends);

    std::string label() const override { return label_; }
    DataChannelState state() const override { return state_; }
    std::uint64_t bufferedAmount() const override { return bufferedAmount_; }
    std::optional<std::uint64_t> maxMessageSize() const override { return maxMessageSize_; }
    bool send(const std::uint8_t* data, std::size_t size, bool binary) override;
    void setEvents(DataChannelEvents events) override;
    void close() override;

    // The peer's side. Events reach the engine's handlers at once, as the
    // adapter's posted events would when the loop runs them. Opening also
    // sends the peer's proof of the code, which scripts never see.
    void open();
    void reportClosed();
    void deliverCommand(std::string_view type, Json fields = Json::object());
    void deliverText(const std::string& text);
    void deliverBinary(Bytes bytes);
    void deliverPart(std::int64_t position, const Bytes& payload);
    void deliverAcknowledgement(std::int64_t position);
    void setBufferedAmount(std::uint64_t amount);
    void setMaxMessageSize(std::optional<std::uint64_t> size) { maxMessageSize_ = size; }
    // Every later send is refused, as a broken channel would.
    void refuseSends() { refuseSends_ = true; }
    // Every later send stays queued, as on a link that has stopped moving.
    void stopMoving() { stopped_ = true; }

    // What the engine sent, in order.
    const std::vector<Message>& sent() const { return sent_; }
    std::vector<SentCommand> commands() const;
    std::vector<std::string> commandTypes() const;
    std::vector<SentPart> parts() const;
    // Binary messages read as position acknowledgements.
    std::vector<std::int64_t> acknowledgements() const;
    // Both directions in order, one line per message: "-> " what the engine
    // sent, "<- " what the peer delivered. Commands show their type and, for
    // "request_data", id and start; data parts "part 250+50" (position and
    // payload length), acknowledgements "ack 100".
    const std::vector<std::string>& transcript() const { return transcript_; }
    // The engine's link listens to it.
    bool attached() const { return attached_; }
    // The engine's teardown closed it.
    bool closed() const { return closed_; }
    // The peer that proves the code over this channel.
    void setProver(std::shared_ptr<ScriptedProver> prover) { prover_ = std::move(prover); }
    bool readyToProve() const;
    // The proof the engine sent, when it sent one.
    const std::optional<std::string>& engineProof() const { return engineProof_; }

private:
    std::string label_;
    bool engineSends_;
    DataChannelState state_ = DataChannelState::connecting;
    std::uint64_t bufferedAmount_ = 0;
    std::optional<std::uint64_t> maxMessageSize_;
    bool refuseSends_ = false;
    bool stopped_ = false;
    bool closed_ = false;
    bool attached_ = false;
    DataChannelEvents events_;
    std::shared_ptr<ScriptedProver> prover_;
    std::optional<std::string> engineProof_;
    std::vector<Message> sent_;
    std::vector<std::string> transcript_;
};

class ScriptedPeer {
public:
    static constexpr std::chrono::milliseconds defaultLimit{5000};

    ScriptedPeer();
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // A code handed out to a sender of this process, for a receiver to join with.
    static std::string issuedCode();

    boost::asio::io_context loop;
    // Set when the task's run has given its result.
    std::optional<TaskResult> result;
    // Codes the task reported through onCode, one per attempt that reached the API.
    std::vector<std::string> codes;

    // Starts the task on the loop. A sending task is not the initiator, so the
    // peer hands it a channel as soon as its peer connection exists; a
    // receiving task creates its channel itself.
    void start(std::shared_ptr<TransferTask> task);
    TransferTask& task() { return *task_; }

    // Runs the loop until `done` holds (true) or the limit has passed (false).
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = defaultLimit);
    // Runs what is ready now without waiting for any timer.
    void runReady();
    bool runToResult(std::chrono::milliseconds limit = defaultLimit);

    // Peer connections made so far, one per attempt that reached the peer link.
    std::size_t peerConnections() const;
    bool peerConnectionClosed(std::size_t attempt) const;
    // The data channel of an attempt (0-based), or nullptr when there is none (yet).
    ScriptedChannel* channel(std::size_t attempt) const;
    // Runs until the attempt's channel exists and the engine listens to it.
    ScriptedChannel& takenChannel(std::size_t attempt = 0);
    // The same, then opens it and runs what the opening set off.
    ScriptedChannel& openChannel(std::size_t attempt = 0);
    // Reports a state of the latest peer connection.
    void reportConnectionState(PeerConnectionState state);

    // Peer connections are not made until release.
    void holdPeerConnections();
    // Peer connections asked for and held.
    std::size_t heldPeerConnections() const;
    void releasePeerConnections();
    // The factory refuses every peer connection.
    void refusePeerConnections();

    struct Doubles;

private:
    std::shared_ptr<Doubles> doubles_;
    std::shared_ptr<TransferTask> task_;
};

} // namespace tessaport::test
