#pragma once

#include "connection/rendezvous_settings.hpp"
#include "transfer/task_model.hpp"
#include "ui/send_list.hpp"
#include "ui/transfer_core.hpp"
#include "ui/transfer_progress.hpp"

#include <QFuture>
#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {

class SendFilesTask;
class TransferTask;
struct ItemProgress;

// The one transfer of the windowed face. Lives on the UI thread; its task runs
// on the TransferCore loop, and everything the task reports is posted back here,
// so the signals tell the task's reports in order and only on the UI thread.
class TransferController : public QObject {
    Q_OBJECT

public:
    static TransferController& instance();
    ~TransferController() override;

    // Sets the status and tells it, also when it is the same again (the screens redraw).
    void setStatus(KavrelTaskStatus status);

    // Forgets the current task (without cancelling it) and returns to idle.
    void reset();
    // Detaches and cancels the current task; the status is doneOnCancelled at once.
    void cancelTask();
    // Empties the send list, cancels the current task and returns to idle.
    void startOver();
    // Home, back or the header row on the transfer screen: a running transfer
    // is cancelled and the screen stays (false); a finished one is forgotten
    // and the screen closes (true).
    bool leave();
    // Makes the task current and starts it on the core loop. A task it replaces
    // is detached and cancelled, so it can neither report here nor keep a peer waiting.
    void runTask(std::shared_ptr<TransferTask> task);
    // Sends these items: added to the running file send, else as a new one.
    void sendItems(std::vector<TransferItem> items);
    void sendText(const std::string& text);
    void receive(const std::string& code);
    // Adds the entries to the send list and sends the whole list.
    void sendEntries(std::vector<TransferListEntry> entries);
    // Lists the paths away from the UI thread (folders are walked for their
    // size), then adds and sends them; a path that cannot be read drops the batch.
    QFuture<void> sendPaths(std::vector<std::string> paths);
    // The send list becomes this one text, which is sent.
    void sendTextEntry(const std::string& text);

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
    // The status was set; everything but the progress may have changed with it.
    void statusChanged(tessaport::KavrelTaskStatus status);
    // Items' byte counts moved (at most once a frame); the status is
    // runOnProgress and the last of `itemIds` is the latest reported.
    void progressed(const std::vector<std::string>& itemIds);
    // A task's run has ended and its outcome has been applied (or dropped).
    void runEnded();
    // What the running transfer says of its connection ("Waiting for the network…").
    void connectionNoticed(const QString& message);

private:
    struct Run;

    TransferController();

    // `files` and `text` say what the controller made the task for, if it did.
    void start(std::shared_ptr<TransferTask> task, std::shared_ptr<SendFilesTask> files = nullptr,
               std::optional<std::string> text = std::nullopt);
    void detach();
    void releaseTask();
    // `paths`: where each item is shown to be, by position; empty where nowhere.
    void onItemList(const ItemSizes& sizes, const std::vector<std::string>& paths);
    void onProgress(const std::vector<ItemProgress>& reports);
    void onRunEnded(const std::shared_ptr<Run>& run, std::optional<TaskResult> result, std::optional<TaskError> error);

    std::unique_ptr<TransferCore> core_;
    std::shared_ptr<TransferTask> task_;
    // The current task when it sends files, so that later items join it.
    std::shared_ptr<SendFilesTask> filesTask_;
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
    SendList sendList_;
    std::string receiveFolder_;
    RendezvousSettings rendezvous_;
};

} // namespace tessaport
