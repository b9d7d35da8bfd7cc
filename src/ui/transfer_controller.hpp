#pragma once

#include "connection/rendezvous_settings.hpp"
#include "transfer/task_model.hpp"
#include "ui/send_list.hpp"
#include "ui/status_listener.hpp"
#include "ui/transfer_core.hpp"
#include "ui/transfer_progress.hpp"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {

class TransferTask;

// The one transfer of the windowed face. Lives on the UI thread; its task runs
// on the TransferCore loop, and everything the task reports is posted back here,
// so listeners see the task's reports in order and only on the UI thread.
class TransferController : public QObject {
    Q_OBJECT

public:
    static TransferController& instance();
    ~TransferController() override;

    void addListener(StatusListener* listener);
    void removeListener(StatusListener* listener);
    void setStatus(KavrelTaskStatus status, const std::optional<std::string>& itemId = std::nullopt);

    // Forgets the current task (without cancelling it) and returns to idle.
    void reset();
    // Detaches and cancels the current task; the status is doneOnCancelled at once.
    void cancelTask();
    // Makes the task current and starts it on the core loop. A task it replaces
    // is detached and cancelled, so it can neither report here nor keep a peer waiting.
    void runTask(std::shared_ptr<TransferTask> task);
    void sendItems(std::vector<TransferItem> items);
    void sendText(const std::string& text);
    void receive(const std::string& code);

    KavrelTaskMode mode() const { return mode_; }
    KavrelTaskStatus status() const { return status_; }
    std::optional<TaskResult> result() const { return result_; }
    const TransferProgress& progress() const { return progress_; }
    std::optional<std::string> currentCode() const { return code_; }
    // Where a browser opens the sender's own rendezvous's web page with the
    // code, for a phone to scan; none through a server or within the process.
    std::optional<std::string> currentWebPageAddress() const { return webPageAddress_; }
    // Once the peer has proved the code: what both screens show to compare;
    // empty when the peer proves nothing (possible only through a server).
    std::optional<std::string> currentCheck() const { return check_; }
    // The text the current task sends, when it is a text-sending task.
    std::optional<std::string> sentText() const { return sentText_; }
    std::optional<TaskError> currentError() const { return error_; }
    std::optional<std::string> outcomeMessage() const;
    std::int64_t transferredBytes() const;
    int itemCount() const;
    std::vector<TransferListEntry> progressEntries() const;
    int indexOfItem(const std::string& id) const;
    bool isRunning() const;
    bool isDone() const;

    SendList& sendList() { return sendList_; }
    TransferCore& core() { return *core_; }
    // The folder a receive writes into; empty lets the task find the downloads folder.
    void setReceiveFolder(std::string folder) { receiveFolder_ = std::move(folder); }
    const std::string& receiveFolder() const { return receiveFolder_; }
    // Where every later task finds the other device.
    void setRendezvous(RendezvousSettings settings) { rendezvous_ = std::move(settings); }

    // Cancels the current task and stops the core loop; for the end of the process.
    void shutDown();

signals:
    // A task's run has ended and its outcome has been applied (or dropped).
    void runEnded();
    // What the running transfer says of its connection ("Waiting for the network…").
    void connectionNoticed(const QString& message);

private:
    struct Run;

    TransferController();

    void detach();
    void releaseTask();
    // `paths`: where each item is shown to be, by position; empty where nowhere.
    void onItemList(const ItemSizes& sizes, const std::vector<std::string>& paths);
    // `path`: where a completed item landed, when known.
    void onProgress(const std::string& id, std::int64_t done, std::int64_t size, std::optional<std::string> path);
    void showProgress();
    void onRunEnded(const std::shared_ptr<Run>& run, std::optional<TaskResult> result, std::optional<TaskError> error);

    std::unique_ptr<TransferCore> core_;
    std::shared_ptr<TransferTask> task_;
    std::shared_ptr<Run> run_;
    KavrelTaskMode mode_ = KavrelTaskMode::none;
    KavrelTaskStatus status_ = KavrelTaskStatus::init;
    std::optional<TaskResult> result_;
    std::optional<std::string> code_;
    std::optional<std::string> webPageAddress_;
    std::optional<std::string> check_;
    std::optional<std::string> sentText_;
    std::optional<TaskError> error_;
    TransferProgress progress_;
    // A task reports every data part (hundreds a second at full speed); the
    // window is told about progress at most once per interval, for the latest item.
    QTimer progressTimer_;
    QElapsedTimer sinceProgressShown_;
    std::optional<std::string> unshownProgressItem_;
    SendList sendList_;
    std::vector<StatusListener*> listeners_;
    std::string receiveFolder_;
    RendezvousSettings rendezvous_;
};

} // namespace tessaport
