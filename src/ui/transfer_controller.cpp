#include "ui/transfer_controller.hpp"

#include "common/debug_log.hpp"
#include "platform/platform.hpp"
#include "transfer/failure_text.hpp"
#include "transfer/receive_task.hpp"
#include "transfer/send_files_task.hpp"
#include "transfer/send_text_task.hpp"
#include "transfer/transfer_runner.hpp"
#include "wire/web_page_address.hpp"

#include <QMetaObject>

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tessaport {

namespace {

constexpr std::string_view sendFailedMessage = "Failed to send file.";
constexpr std::string_view receiveFailedMessage = "Failed to receive file.";

QString noticeText(ConnectionNotice notice)
{
    return notice == ConnectionNotice::stalled ? QStringLiteral("stalled, reconnecting…")
                                               : QStringLiteral("Waiting for the network…");
}

// About 30 progress redraws a second.
constexpr qint64 progressIntervalMs = 33;

boost::asio::awaitable<std::optional<TaskResult>> runGuarded(std::shared_ptr<TransferTask> task,
                                                             std::shared_ptr<const bool> cancelledBeforeStart)
{
    // A cancel that reached the loop before the run began finds no engine to stop.
    if (*cancelledBeforeStart) {
        co_return TaskResult::cancelled;
    }
    co_return co_await task->run();
}

} // namespace

// One started task. `attached` is read and written on the UI thread only and
// gates the task's reports; `cancelledBeforeStart` belongs to the core loop.
struct TransferController::Run {
    bool attached = true;
    std::shared_ptr<bool> cancelledBeforeStart = std::make_shared<bool>(false);

    void cancelOnCore(TransferTask& task) const
    {
        *cancelledBeforeStart = true;
        task.cancel();
    }
};

TransferController& TransferController::instance()
{
    static TransferController controller;
    return controller;
}

TransferController::TransferController() : core_(std::make_unique<TransferCore>())
{
    progressTimer_.setSingleShot(true);
    progressTimer_.setTimerType(Qt::PreciseTimer);
    connect(&progressTimer_, &QTimer::timeout, this, &TransferController::showProgress);
}

TransferController::~TransferController()
{
    shutDown();
}

void TransferController::addListener(StatusListener* listener)
{
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
        listeners_.push_back(listener);
    }
}

void TransferController::removeListener(StatusListener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void TransferController::setStatus(KavrelTaskStatus status, const std::optional<std::string>& itemId)
{
    // Any other status redraws everything, progress included.
    if (status != KavrelTaskStatus::runOnProgress) {
        progressTimer_.stop();
        unshownProgressItem_.reset();
    }
    status_ = status;
    // A redraw can build or dispose screen parts while we deliver: walk a copy
    // and skip those that have gone meanwhile.
    const std::vector<StatusListener*> snapshot = listeners_;
    for (StatusListener* listener : snapshot) {
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
            listener->onStatusChanged(status, itemId);
        }
    }
}

void TransferController::detach()
{
    if (run_) {
        run_->attached = false;
    }
}

void TransferController::releaseTask()
{
    // The last reference may be this one: let the task die on its own loop.
    if (task_) {
        core_->post([task = std::move(task_)] {});
    }
    task_.reset();
    run_.reset();
}

void TransferController::reset()
{
    detach();
    releaseTask();
    result_.reset();
    code_.reset();
    webPageAddress_.reset();
    check_.reset();
    sentText_.reset();
    error_.reset();
    progress_ = TransferProgress{};
    mode_ = KavrelTaskMode::none;
    setStatus(KavrelTaskStatus::init);
}

void TransferController::cancelTask()
{
    if (!task_) {
        return;
    }
    detach();
    core_->post([task = task_, run = run_] { run->cancelOnCore(*task); });
    setStatus(KavrelTaskStatus::doneOnCancelled);
}

void TransferController::runTask(std::shared_ptr<TransferTask> task)
{
    if (!task) {
        return;
    }
    task->rendezvous = rendezvous_;
    if (task_ && isRunning()) {
        detach();
        core_->post([old = task_, run = run_] { run->cancelOnCore(*old); });
    }
    releaseTask();

    auto run = std::make_shared<Run>();
    // The callbacks run on the core loop and only carry the report over here.
    // The callback lives in the task: a plain pointer cannot outlive it.
    task->onCode = [this, run, owner = task.get()](const std::string& code) {
        // The runner is read here, on the task's thread.
        std::optional<std::string> page;
        if (const TransferRunner* runner = owner->runner(); runner && !runner->ownEndpointUrls().empty()) {
            page = webPageAddress(runner->ownEndpointUrls().front(), code);
        }
        QMetaObject::invokeMethod(
            this,
            [this, run, code, page = std::move(page)] {
                if (!run->attached) return;
                code_ = code;
                webPageAddress_ = page;
                setStatus(KavrelTaskStatus::runOnUpdatedKey);
            },
            Qt::QueuedConnection);
    };
    task->onCheck = [this, run](const std::string& check) {
        QMetaObject::invokeMethod(
            this,
            [this, run, check] {
                if (!run->attached) return;
                check_ = check;
                setStatus(status_);
            },
            Qt::QueuedConnection);
    };
    task->onItemList = [this, run, owner = task.get()](const ItemSizes& sizes, const ItemAttributes&) {
        // Asked here, on the task's thread, as the progress below.
        std::vector<std::string> paths;
        paths.reserve(sizes.size());
        for (const auto& [id, size] : sizes) {
            paths.push_back(owner->shownPath(std::string(id)).value_or(std::string()));
        }
        QMetaObject::invokeMethod(
            this,
            [this, run, sizes, paths = std::move(paths)] {
                if (run->attached) onItemList(sizes, paths);
            },
            Qt::QueuedConnection);
    };
    task->onNotice = [this, run](ConnectionNotice notice) {
        QMetaObject::invokeMethod(
            this,
            [this, run, notice] {
                if (run->attached) emit connectionNoticed(noticeText(notice));
            },
            Qt::QueuedConnection);
    };
    // The callback lives in the task: a plain pointer cannot outlive it.
    task->onProgress = [this, run, owner = task.get()](const std::string& id, std::int64_t done, std::int64_t size) {
        // Read here, on the task's thread: a received item may have landed under another name.
        std::optional<std::string> path = done == size ? owner->shownPath(id) : std::nullopt;
        QMetaObject::invokeMethod(
            this,
            [this, run, id, done, size, path = std::move(path)] {
                if (run->attached) onProgress(id, done, size, path);
            },
            Qt::QueuedConnection);
    };

    sinceProgressShown_.invalidate();
    mode_ = task->mode();
    task_ = task;
    run_ = run;
    result_.reset();
    code_.reset();
    webPageAddress_.reset();
    check_.reset();
    sentText_.reset();
    if (auto text = std::dynamic_pointer_cast<SendTextTask>(task)) {
        sentText_ = text->text;
    }
    error_.reset();
    setStatus(KavrelTaskStatus::run);

    core_->post([this, task, run, executor = core_->executor()] {
        boost::asio::co_spawn(executor, runGuarded(task, run->cancelledBeforeStart),
                              [this, task, run](std::exception_ptr failure, std::optional<TaskResult> result) {
                                  // A task that threw has failed; the window says so like any failure.
                                  if (failure) {
                                      debugLog("transfer failed: " + exceptionText(failure));
                                      result.reset();
                                  }
                                  const std::optional<TaskError> error = task->error();
                                  QMetaObject::invokeMethod(
                                      this, [this, run, result, error] { onRunEnded(run, result, error); },
                                      Qt::QueuedConnection);
                              });
    });
}

void TransferController::onRunEnded(const std::shared_ptr<Run>& run, std::optional<TaskResult> result,
                                    std::optional<TaskError> error)
{
    // A replaced or forgotten task's outcome changes nothing.
    if (run == run_) {
        result_ = result;
        error_ = error;
        setStatus(finalStatus(result));
    }
    emit runEnded();
}

void TransferController::onItemList(const ItemSizes& sizes, const std::vector<std::string>& paths)
{
    TransferProgress progress;
    for (std::size_t position = 0; position < sizes.size(); ++position) {
        const auto [id, size] = sizes[position];
        TransferListEntry entry;
        entry.type = id == textItemId ? KavrelFileType::text : KavrelFileType::file;
        entry.item.name = id;
        entry.item.size = size;
        entry.fullPath = paths[position];
        progress.entries.set(id, std::move(entry));
        progress.totalBytes += size;
    }
    progress_ = std::move(progress);
    if (mode_ == KavrelTaskMode::receiveFile && progress_.entries.size() == 1 &&
        progress_.entries[0].second.type == KavrelFileType::text) {
        mode_ = KavrelTaskMode::receiveText;
    }
    setStatus(KavrelTaskStatus::runOnUpdatedDataList);
}

void TransferController::onProgress(const std::string& id, std::int64_t done, std::int64_t size,
                                    std::optional<std::string> path)
{
    TransferListEntry* entry = progress_.entries.find(id);
    if (!entry) {
        return;
    }
    if (path) {
        entry->fullPath = std::move(*path);
    }
    entry->progressSize = done;
    progress_.currentBytes = done;
    if (done == size) {
        progress_.completedCount += 1;
        progress_.completedBytes += done;
        progress_.currentBytes = 0;
        Platform& platform = currentPlatform();
        if (mode_ == KavrelTaskMode::receiveFile && platform.isPhone() && !entry->fullPath.empty()) {
            platform.saveToGalleryIfMedia(entry->fullPath);
        }
    }
    unshownProgressItem_ = id;
    if (progressTimer_.isActive()) {
        return;
    }
    const qint64 since = sinceProgressShown_.isValid() ? sinceProgressShown_.elapsed() : progressIntervalMs;
    if (since >= progressIntervalMs) {
        showProgress();
    } else {
        progressTimer_.start(static_cast<int>(progressIntervalMs - since));
    }
}

void TransferController::showProgress()
{
    progressTimer_.stop();
    sinceProgressShown_.restart();
    if (auto id = std::exchange(unshownProgressItem_, std::nullopt)) {
        setStatus(KavrelTaskStatus::runOnProgress, *id);
    }
}

void TransferController::sendItems(std::vector<TransferItem> items)
{
    auto files = std::dynamic_pointer_cast<SendFilesTask>(task_);
    if (mode_ == KavrelTaskMode::sendFile && isRunning() && files) {
        core_->post([files, items = std::move(items)]() mutable {
            try {
                files->addItems(std::move(items));
            } catch (const std::exception& refused) {
                // The list has already gone to the receiver; the user is not told.
                debugLog(std::string("item list not replaced: ") + refused.what());
            }
        });
        setStatus(KavrelTaskStatus::runOnUpdatedKey);
        return;
    }
    runTask(std::make_shared<SendFilesTask>(std::move(items)));
}

void TransferController::sendText(const std::string& text)
{
    runTask(std::make_shared<SendTextTask>(text));
}

void TransferController::receive(const std::string& code)
{
    runTask(std::make_shared<ReceiveTask>(code, receiveFolder_));
}

std::optional<std::string> TransferController::outcomeMessage() const
{
    if (!task_ || !result_ || *result_ == TaskResult::cancelled || *result_ == TaskResult::success) {
        return std::nullopt;
    }
    if (*result_ == TaskResult::cancelledByPeer) {
        return std::string(cancelledByPeerText);
    }
    return failureText(error_, isSending(mode_) ? sendFailedMessage : receiveFailedMessage);
}

std::int64_t TransferController::transferredBytes() const
{
    return progress_.completedBytes + progress_.currentBytes;
}

int TransferController::itemCount() const
{
    return static_cast<int>(progress_.entries.size());
}

std::vector<TransferListEntry> TransferController::progressEntries() const
{
    std::vector<TransferListEntry> entries;
    entries.reserve(progress_.entries.size());
    for (const auto& [id, entry] : progress_.entries) {
        entries.push_back(entry);
    }
    return entries;
}

int TransferController::indexOfItem(const std::string& id) const
{
    int index = 0;
    for (const auto& [entryId, entry] : progress_.entries) {
        if (entryId == id) return index;
        ++index;
    }
    return -1;
}

bool TransferController::isRunning() const
{
    return tessaport::isRunning(status_);
}

bool TransferController::isDone() const
{
    return tessaport::isDone(status_);
}

void TransferController::shutDown()
{
    if (task_ && isRunning()) {
        detach();
        core_->post([task = task_, run = run_] { run->cancelOnCore(*task); });
    }
    releaseTask();
    core_->stop();
}

} // namespace tessaport
