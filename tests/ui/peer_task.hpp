#pragma once

// A task of the other device, run on the controller's core loop beside the
// window's own and meeting it over the in-process rendezvous service.

#include "window_fixture.hpp"

#include "transfer/transfer_task.hpp"

#include <boost/asio/co_spawn.hpp>

namespace tessaport::test {

struct PeerTask {
    std::shared_ptr<TransferTask> task;
    QString code;
    std::optional<TaskResult> result;

    explicit PeerTask(std::shared_ptr<TransferTask> peer) : task(std::move(peer))
    {
        task->onCode = [this](const std::string& reported) {
            QMetaObject::invokeMethod(qApp, [this, reported] { code = QString::fromStdString(reported); });
        };
        controller().core().post([this, peer = task] {
            boost::asio::co_spawn(controller().core().executor(), peer->run(),
                                  [this, peer](std::exception_ptr, TaskResult outcome) {
                                      QMetaObject::invokeMethod(qApp, [this, outcome] { result = outcome; });
                                  });
        });
    }
    ~PeerTask()
    {
        // A task lives and dies on the core loop; wait for its end first.
        controller().core().post([peer = task] { peer->cancel(); });
        waitUntil([this] { return result.has_value(); });
        controller().core().post([peer = std::move(task)] {});
    }
    PeerTask(const PeerTask&) = delete;
    PeerTask& operator=(const PeerTask&) = delete;
};

} // namespace tessaport::test
