#pragma once

// Runs a sending task and a receiving task against each other in one process,
// over the in-process rendezvous service and a real data channel.

#include "transfer/breakable_peer_connections.hpp"
#include "transfer/receive_task.hpp"
#include "transfer/transfer_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaport::test {

struct PairOutcome {
    std::optional<TaskResult> sent;
    std::optional<TaskResult> received;
    std::shared_ptr<ReceiveTask> receiver;
    int codesReported = 0;
};

class TransferPair {
public:
    static constexpr std::chrono::seconds timeLimit{90};

    boost::asio::io_context loop;
    // Called on the loop once the receiving task exists, before it runs.
    std::function<void(ReceiveTask&)> prepareReceiver;
    // The code the receiver types; unset: the one the sender reports.
    std::optional<std::string> receiverCode;

    // The receiver joins with the first code the sender reports (or
    // receiverCode), finding the
    // sender as the sender's settings say.
    PairOutcome run(const std::shared_ptr<TransferTask>& sender, const std::string& downloadDir)
    {
        PairOutcome outcome;
        auto finishIfDone = [&] {
            if (outcome.sent && (outcome.received || !outcome.receiver)) loop.stop();
        };
        OnCode shown = sender->onCode;
        sender->onCode = [&, shown](const std::string& code) {
            ++outcome.codesReported;
            if (shown) shown(code);
            if (outcome.receiver) return;
            outcome.receiver = std::make_shared<ReceiveTask>(receiverCode.value_or(code), downloadDir);
            outcome.receiver->rendezvous = sender->rendezvous;
            if (prepareReceiver) prepareReceiver(*outcome.receiver);
            boost::asio::co_spawn(loop, outcome.receiver->run(), [&](std::exception_ptr, TaskResult result) {
                outcome.received = result;
                finishIfDone();
            });
        };
        boost::asio::co_spawn(loop, sender->run(), [&](std::exception_ptr, TaskResult result) {
            outcome.sent = result;
            finishIfDone();
        });
        boost::asio::steady_timer guard(loop, timeLimit);
        guard.async_wait([&](const boost::system::error_code& failure) {
            if (!failure) loop.stop();
        });
        loop.run();
        return outcome;
    }

    // Runs `action` on the loop soon; for cancelling from inside a callback.
    void post(std::function<void()> action) { boost::asio::post(loop, std::move(action)); }
};

// Breaks every data channel once, when the receiver is a third into an item,
// and notes the position the item resumed from on the next attempt.
struct BreakMidItem {
    bool broken = false;
    std::int64_t resumedFrom = -1;

    void install(TransferPair& pair, BreakablePeerConnections& channels)
    {
        pair.prepareReceiver = [this, &pair, &channels](ReceiveTask& receiver) {
            receiver.onProgress = [this, &pair, &channels](const std::string&, std::int64_t done, std::int64_t size) {
                if (!broken && done > size / 3) {
                    broken = true;
                    pair.post([&channels] { channels.breakAll(); });
                } else if (broken && resumedFrom < 0 && done < size) {
                    resumedFrom = done;
                }
            };
        };
    }
};

} // namespace tessaport::test
