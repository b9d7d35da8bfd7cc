/*
 * Runs the window's current transfer and keeps what its screens show. Sending and receiving lead
 * to start, unless items join a running file send; start replaces the current task, hooks its
 * callbacks and spawns it on the core loop. The callbacks copy what they need there and queue a
 * closure to the UI thread, where the members change and the signals go out. Each started task has
 * its own Run, whose flag silences reports still queued after a detach and whose identity decides
 * whether an outcome counts.
 */
#include "ui/transfer_controller.hpp"

#include "common/debug_log.hpp"
#include "platform/platform.hpp"
#include "transfer/failure_text.hpp"
#include "transfer/receive_task.hpp"
#include "transfer/send_files_task.hpp"
#include "transfer/send_text_task.hpp"
#include "transfer/transfer_runner.hpp"
#include "ui/progress_coalescer.hpp"
#include "ui/send_entries.hpp"
#include "wire/web_page_address.hpp"

#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/asio/co_spawn.hpp>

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

// Both arguments are taken by value, so the coroutine's frame keeps the task and the flag alive
// until the run ends.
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

    // Must run on the core loop. The flag stops a run that has not begun, and cancel() stops one
    // under way; the caller need not know which it meets.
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
}

TransferController::~TransferController()
{
    // Harmless after an earlier shutDown: no task is left by then, and TransferCore::stop returns
    // at once the second time.
    shutDown();
}

void TransferController::setStatus(KavrelTaskStatus status)
{
    status_ = status;
    emit statusChanged(status);
}

// Queued reports look at the flag only when they are delivered, so clearing it also drops those
// already on their way to the UI thread.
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
        // Both pointers hold the same task, so both move into the closure; one left behind could
        // become the last reference and destroy the task on the UI thread.
        core_->post([task = std::move(task_), files = std::move(filesTask_)] {});
    }
    task_.reset();
    filesTask_.reset();
    run_.reset();
}

void TransferController::reset()
{
    // Has to come before releaseTask, which drops run_ and would leave no flag to clear.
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

// Keeps task_ and run_, so when the cancelled run really ends, onRunEnded still recognises it and
// applies its outcome. Only the reports in between are silenced.
void TransferController::cancelTask()
{
    if (!task_) {
        return;
    }
    detach();
    core_->post([task = task_, run = run_] { run->cancelOnCore(*task); });
    setStatus(KavrelTaskStatus::doneOnCancelled);
}

void TransferController::startOver()
{
    sendList_.clear();
    // Comes before reset, which lets go of the task without stopping it.
    cancelTask();
    reset();
}

bool TransferController::leave()
{
    // After a cancel the status is no longer a running one, so a second call takes the other path
    // and closes the screen.
    if (isRunning()) {
        cancelTask();
        return false;
    }
    reset();
    return true;
}

void TransferController::runTask(std::shared_ptr<TransferTask> task)
{
    start(std::move(task));
}

void TransferController::start(std::shared_ptr<TransferTask> task, std::shared_ptr<SendFilesTask> files,
                               std::optional<std::string> text)
{
    if (!task) {
        return;
    }
    // Set before the task is posted, while the loop cannot be reading it yet.
    task->rendezvous = rendezvous_;
    if (task_ && isRunning()) {
        detach();
        // Posted before releaseTask, which empties task_ and run_. The loop works in order, so the
        // old task hears its cancel before the new one is spawned.
        core_->post([old = task_, run = run_] { run->cancelOnCore(*old); });
    }
    releaseTask();

    // A fresh Run for each start: late reports of the old task keep pointing at the old, detached
    // one.
    auto run = std::make_shared<Run>();
    // Progress is gathered on the core loop and crosses over at most once a frame.
    auto progress =
        std::make_shared<ProgressCoalescer>(core_->executor(), [this, run](std::vector<ItemProgress> reports) {
            QMetaObject::invokeMethod(
                this,
                [this, run, reports = std::move(reports)] {
                    if (run->attached) onProgress(reports);
                },
                Qt::QueuedConnection);
        });
    // The callbacks run on the core loop and only carry the report over here,
    // after the progress said before it.
    const auto carry = [this, run, progress](std::function<void()> apply) {
        progress->flush();
        QMetaObject::invokeMethod(
            this,
            [run, apply = std::move(apply)] {
                if (run->attached) apply();
            },
            Qt::QueuedConnection);
    };
    // The callback lives in the task: a plain pointer cannot outlive it.
    task->onCode = [this, carry, owner = task.get()](const std::string& code) {
        // The runner is read here, on the task's thread.
        std::optional<std::string> page;
        if (const TransferRunner* runner = owner->runner(); runner && !runner->ownEndpointUrls().empty()) {
            page = webPageAddress(runner->ownEndpointUrls().front(), code);
        }
        // The page is stored even when it is empty, so a new code never stands beside the address
        // made for an earlier one.
        carry([this, code, page = std::move(page)] {
            code_ = code;
            webPageAddress_ = page;
            setStatus(KavrelTaskStatus::runOnUpdatedKey);
        });
    };
    task->onCheck = [this, carry](const std::string& check) {
        carry([this, check] {
            check_ = check;
            // The status stays the same; setting it again emits statusChanged, which tells the
            // screens to read the new check.
            setStatus(status_);
        });
    };
    task->onItemList = [this, carry, owner = task.get()](const ItemSizes& sizes, const ItemAttributes&) {
        // Asked here, on the task's thread, as the progress below.
        std::vector<std::string> paths;
        // An item with no shown path still adds an empty string, since onItemList pairs paths with
        // sizes by position.
        paths.reserve(sizes.size());
        for (const auto& [id, size] : sizes) {
            paths.push_back(owner->shownPath(std::string(id)).value_or(std::string()));
        }
        carry([this, sizes, paths = std::move(paths)] { onItemList(sizes, paths); });
    };
    task->onNotice = [this, carry](ConnectionNotice notice) {
        carry([this, notice] { emit connectionNoticed(noticeText(notice)); });
    };
    // The callback lives in the task: a plain pointer cannot outlive it.
    task->onProgress = [progress, owner = task.get()](const std::string& id, std::int64_t done, std::int64_t size) {
        // Read here, on the task's thread: a received item may have landed under another name.
        std::optional<std::string> path = done == size ? owner->shownPath(id) : std::nullopt;
        progress->report(ItemProgress{.id = id, .done = done, .size = size, .path = std::move(path)});
    };

    // All members are set before setStatus(run), because a directly connected slot runs inside
    // that call and may read any of them.
    mode_ = task->mode();
    task_ = task;
    filesTask_ = std::move(files);
    run_ = run;
    result_.reset();
    code_.reset();
    webPageAddress_.reset();
    check_.reset();
    sentText_ = std::move(text);
    error_.reset();
    setStatus(KavrelTaskStatus::run);

    // The closures hold the task, the run and the coalescer, so releasing task_ on the UI thread
    // cannot destroy a task that is still running.
    core_->post([this, task, run, progress, executor = core_->executor()] {
        boost::asio::co_spawn(
            executor, runGuarded(task, run->cancelledBeforeStart),
            [this, task, run, progress](std::exception_ptr failure, std::optional<TaskResult> result) {
                // A task that threw has failed; the window says so like any failure.
                if (failure) {
                    debugLog("transfer failed: " + exceptionText(failure));
                    result.reset();
                }
                // The last progress is shown before the outcome.
                progress->flush();
                // Read on the loop, where the task lives, and copied across with the result.
                const std::optional<TaskError> error = task->error();
                // Not held back by the attached flag, unlike the reports: onRunEnded must emit
                // runEnded for a dropped run too, and compares the runs itself.
                QMetaObject::invokeMethod(
                    this, [this, run, result, error] { onRunEnded(run, result, error); }, Qt::QueuedConnection);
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
    // Built aside and then moved in, which also sets the completed count and byte counters back to
    // their defaults for the new list.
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
    // A receive starts as a file receive, and only the list shows that it is a text: exactly one
    // entry, of the text type. A text among files leaves the mode alone.
    if (mode_ == KavrelTaskMode::receiveFile && progress_.entries.size() == 1 &&
        progress_.entries[0].second.type == KavrelFileType::text) {
        mode_ = KavrelTaskMode::receiveText;
    }
    setStatus(KavrelTaskStatus::runOnUpdatedDataList);
}

void TransferController::onProgress(const std::vector<ItemProgress>& reports)
{
    std::vector<std::string> moved;
    for (const ItemProgress& report : reports) {
        TransferListEntry* entry = progress_.entries.find(report.id);
        if (!entry) {
            continue;
        }
        // The path comes only with the report that completes the item, and is taken over before
        // the gallery step below uses it.
        if (report.path) {
            entry->fullPath = *report.path;
        }
        entry->progressSize = report.done;
        // Holds the bytes of the item last reported; once that item is complete they move to
        // completedBytes, so they are not counted twice.
        progress_.currentBytes = report.done;
        if (report.done == report.size) {
            progress_.completedCount += 1;
            progress_.completedBytes += report.done;
            progress_.currentBytes = 0;
            Platform& platform = currentPlatform();
            if (mode_ == KavrelTaskMode::receiveFile && platform.isPhone() && !entry->fullPath.empty()) {
                platform.saveToGalleryIfMedia(entry->fullPath);
            }
        }
        moved.push_back(report.id);
    }
    // Reports that name only unknown items change neither the status nor the screens.
    if (moved.empty()) {
        return;
    }
    // Assigned directly instead of through setStatus, so a progress batch emits progressed alone
    // and not statusChanged as well.
    status_ = KavrelTaskStatus::runOnProgress;
    emit progressed(moved);
}

void TransferController::sendItems(std::vector<TransferItem> items)
{
    if (filesTask_ && isRunning()) {
        core_->post([files = filesTask_, items = std::move(items)]() mutable {
            // An exception must not leave this closure: it would pass through the loop's run() out
            // of the worker thread and end the process.
            try {
                files->addItems(std::move(items));
            } catch (const std::exception& refused) {
                // The list has already gone to the receiver; the user is not told.
                debugLog(std::string("item list not replaced: ") + refused.what());
            }
        });
        // Told at once, without waiting for the loop to have taken the items.
        setStatus(KavrelTaskStatus::runOnUpdatedKey);
        return;
    }
    auto files = std::make_shared<SendFilesTask>(std::move(items));
    // The same task goes in twice: once to be run, and once as the file send that later items can
    // join.
    start(files, files);
}

void TransferController::sendText(const std::string& text)
{
    // The text is passed along so that sentText can return it while this task is current.
    start(std::make_shared<SendTextTask>(text), nullptr, text);
}

void TransferController::receive(const std::string& code)
{
    // The folder is copied into the task here; setting another one later affects only the next
    // receive.
    runTask(std::make_shared<ReceiveTask>(code, receiveFolder_));
}

void TransferController::sendEntries(std::vector<TransferListEntry> entries)
{
    sendList_.addAll(std::move(entries));
    sendItems(sendList_.transferItems());
}

QFuture<void> TransferController::sendPaths(std::vector<std::string> paths)
{
    // The listing runs on the thread pool, and the continuation returns to this object's thread,
    // where the send list may be changed. Without entries nothing is added or sent.
    return QtConcurrent::run(sendEntriesFor, std::move(paths))
        .then(this, [this](std::optional<std::vector<TransferListEntry>> entries) {
            if (entries) sendEntries(std::move(*entries));
        });
}

void TransferController::sendTextEntry(const std::string& text)
{
    sendList_.clear();
    TransferListEntry entry;
    entry.type = KavrelFileType::text;
    // The item carries the reserved id as both name and path, the id onItemList also looks for;
    // the words themselves travel in entry.text.
    entry.item.name = std::string(textItemId);
    entry.item.path = std::string(textItemId);
    entry.text = text;
    sendList_.addAll({std::move(entry)});
    sendText(text);
}

// Success, the user's own cancel and a missing result give no message. The peer's cancel has its
// own text, and other results go to failureText with a fallback chosen by direction.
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
    // With a finished item of 300 bytes and the next at 100 of 700, this is 300 + 100 = 400.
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

// Walks the entries in the same order as progressEntries, so the index fits that list; -1 when the
// id is unknown.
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
    // The qualifier is needed: inside the class the plain name finds this member and hides the
    // free function.
    return tessaport::isRunning(status_);
}

bool TransferController::isDone() const
{
    return tessaport::isDone(status_);
}

// The cancel and the release are posted before stop, since the core drops later work; stop then
// gives them its grace period to finish.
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
