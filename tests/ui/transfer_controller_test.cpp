// The controller between the screens and the task on its own loop: reports
// become statuses in order, outcomes become messages, and a task that was
// reset, cancelled or replaced can no longer reach the screens.

#include "scripted_task.hpp"
#include "window_fixture.hpp"

#include "platform/desktop_platform.hpp"
#include "platform/simulated_phone_platform.hpp"

#include <QElapsedTimer>

namespace tessaport::test {
namespace {

// One signal as the listener heard it. The item is set for progress and empty for a plain status,
// and the defaulted comparison lets whole sequences be compared at once.
struct Notice {
    KavrelTaskStatus status;
    std::optional<std::string> itemId;
    bool operator==(const Notice&) const = default;
};

// Hears the controller's signals as a screen does: a status, or progress
// named by its latest item.
class RecordingListener : public QObject {
public:
    std::vector<Notice> notices;
    // Called after the notice has been stored, so a hook that looks at notices already finds it
    // there. Left empty, nothing is called.
    std::function<void()> onNotice;

    void onStatus(KavrelTaskStatus status) { record({status, std::nullopt}); }
    void onProgress(const std::vector<std::string>& itemIds)
    {
        // The last id stands for the whole signal, so the list must not be empty.
        record({KavrelTaskStatus::runOnProgress, itemIds.back()});
    }
    void record(Notice notice)
    {
        notices.push_back(std::move(notice));
        if (onNotice) onNotice();
    }
    bool saw(KavrelTaskStatus status) const
    {
        return std::any_of(notices.begin(), notices.end(), [&](const Notice& n) { return n.status == status; });
    }
};

// Connected once however often asked, as the screens are.
void listen(RecordingListener& listener)
{
    // Qt::UniqueConnection recognises a repeated connection only when the slot is a member
    // function. With a lambda here, a second call to listen() would deliver every signal twice.
    QObject::connect(&controller(), &TransferController::statusChanged, &listener, &RecordingListener::onStatus,
                     Qt::UniqueConnection);
    QObject::connect(&controller(), &TransferController::progressed, &listener, &RecordingListener::onProgress,
                     Qt::UniqueConnection);
}

void stopListening(RecordingListener& listener)
{
    // The two null arguments stand for any signal and any slot, so this one call undoes both
    // connections made by listen().
    QObject::disconnect(&controller(), nullptr, &listener, nullptr);
}

// Gives each test the shared controller in its reset state and a listener already connected to it.
// The tests run on the main loop while the scripted task reports from the core loop, so anything a
// report causes has to be waited for.
class Controller : public ::testing::Test {
protected:
    RecordingListener listener;

    void SetUp() override
    {
        // The listener connects after the reset and starts with an empty record, so notices[0]
        // belongs to the test itself.
        resetController();
        listen(listener);
        listener.notices.clear();
    }
    void TearDown() override
    {
        // Must come before the reset: onNotice may hold references to locals of the test body,
        // which are already gone here, and a status told by the reset would call it.
        stopListening(listener);
        resetController();
        // Lets what the test and the reset left on the core loop run out before the next test
        // starts.
        waitForCore();
    }

    std::shared_ptr<ScriptedTask> start(KavrelTaskMode mode, std::vector<ScriptedTask::Report> reports = {})
    {
        // The task is shared with the caller, who can go on driving it through end() or by posting
        // calls to the core loop.
        auto task = std::make_shared<ScriptedTask>(mode, std::move(reports));
        controller().runTask(task);
        return task;
    }
    // Ends the task on its loop and waits until the controller has taken the outcome.
    void end(const std::shared_ptr<ScriptedTask>& task, TaskResult result, std::optional<TaskError> error = {})
    {
        // Created before the end is posted, so that the signal cannot slip by uncounted. Each call
        // has a new spy, which counts from zero.
        QSignalSpy ended(&controller(), &TransferController::runEnded);
        // The captured pointer keeps the task alive until the core loop has run this.
        controller().core().post([task, result, error] { task->end(result, error); });
        // A failing ASSERT leaves only this helper, and the calling test carries on with its next
        // line.
        ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));
    }
    // Everything posted to the core loop so far, and back, has been handled.
    void waitForCore()
    {
        bool done = false;
        // Two hops: the first waits its turn on the core loop, the second on the loop of qApp,
        // behind whatever earlier work sent there. The flag is written and read on the same thread
        // and needs no lock.
        controller().core().post([&done] { QMetaObject::invokeMethod(qApp, [&done] { done = true; }); });
        waitUntil([&] { return done; });
    }
};

TEST_F(Controller, ReportsArriveAsStatusesInTheirOrder)
{
    auto task = start(KavrelTaskMode::sendFile,
                      {ScriptedTask::code("123456"), ScriptedTask::itemList({{"a", 10}, {"b", 20}, {"c", 7}}),
                       ScriptedTask::progress("a", 10, 10), ScriptedTask::progress("b", 20, 20),
                       ScriptedTask::progress("c", 5, 7)});
    const Notice lastProgress{KavrelTaskStatus::runOnProgress, "c"};
    // Progress of c is the last report of the script, so once it is heard the earlier ones have
    // been handled. The check for empty comes first because back() needs an element.
    ASSERT_TRUE(waitUntil([&] { return !listener.notices.empty() && listener.notices.back() == lastProgress; }));

    // Progress close together may be told once, for the latest item.
    const std::vector<Notice> expected{{KavrelTaskStatus::run, std::nullopt},
                                       {KavrelTaskStatus::runOnUpdatedKey, std::nullopt},
                                       {KavrelTaskStatus::runOnUpdatedDataList, std::nullopt},
                                       {KavrelTaskStatus::runOnProgress, "a"}};
    ASSERT_GE(listener.notices.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), listener.notices.begin()));
    // Three statuses come first, then progress: a and c alone when b is merged into the later
    // notice, which makes 5, or a, b and c each on its own, which makes 6.
    EXPECT_LE(listener.notices.size(), 6u);
    EXPECT_EQ(controller().currentCode(), "123456");
    EXPECT_EQ(controller().itemCount(), 3);
    // Items a and b reached their sizes, 10 and 20; c stopped at 5 of 7. That gives two completed
    // items and 10 + 20 + 5 = 35 bytes of 10 + 20 + 7 = 37.
    EXPECT_EQ(controller().progress().completedCount, 2);
    EXPECT_EQ(controller().transferredBytes(), 35);
    EXPECT_EQ(controller().progress().totalBytes, 37);
    EXPECT_EQ(controller().indexOfItem("b"), 1);
    EXPECT_EQ(controller().indexOfItem("x"), -1);

    end(task, TaskResult::success);
    EXPECT_EQ(controller().status(), KavrelTaskStatus::doneOnSuccess);
    EXPECT_EQ(controller().outcomeMessage(), std::nullopt);
}

// Data parts at full speed: every report counts, the screens hear of them at
// about 30 a second, and the latest one is never left untold.
TEST_F(Controller, CoalescesABurstOfProgressAndTellsTheLatest)
{
    constexpr int parts = 2000;
    std::vector<ScriptedTask::Report> reports{ScriptedTask::itemList({{"big", parts}})};
    // Stops one short of the size, so the last report is 1999 of 2000 and the item never
    // completes.
    for (int done = 1; done < parts; ++done)
        reports.push_back(ScriptedTask::progress("big", done, parts));
    QElapsedTimer clock;
    clock.start();
    auto task = start(KavrelTaskMode::receiveFile, std::move(reports));
    // The counters are waited for separately from the status, because reports are counted at once
    // while the telling of them may be held back.
    ASSERT_TRUE(waitUntil([&] { return controller().transferredBytes() == parts - 1; }));
    ASSERT_TRUE(waitUntil([&] { return controller().status() == KavrelTaskStatus::runOnProgress; }));
    // At about 30 notices a second one interval is some 33 ms, so a notice still held back has
    // time to arrive before the clock is read.
    QTest::qWait(100);
    const qint64 elapsedMs = clock.elapsed();

    const auto told = std::count_if(listener.notices.begin(), listener.notices.end(),
                                    [](const Notice& n) { return n.status == KavrelTaskStatus::runOnProgress; });
    EXPECT_GE(told, 1);
    // One notice for each full 30 ms, and two more for the one told at once and the one that
    // closes the burst. For 130 ms this allows 130 / 30 + 2 = 6, the division being a whole-number
    // one.
    EXPECT_LE(told, elapsedMs / 30 + 2) << "in " << elapsedMs << " ms";
    EXPECT_EQ(listener.notices.back(), (Notice{KavrelTaskStatus::runOnProgress, "big"}));
    end(task, TaskResult::success);
}

// The task ends right after a burst: every item's last report is applied,
// and before the outcome.
TEST_F(Controller, TheLastProgressOfEachItemArrivesBeforeTheOutcome)
{
    std::vector<ScriptedTask::Report> reports{ScriptedTask::itemList({{"a", 10}, {"b", 10}, {"c", 10}})};
    for (int done = 1; done <= 10; ++done) {
        reports.push_back(ScriptedTask::progress("a", done, 10));
        // After the fifth round only a goes on, so b's last report lies well before the end of the
        // burst and is lost if just the latest item is kept.
        if (done <= 5) reports.push_back(ScriptedTask::progress("b", done, 10));
    }
    reports.push_back(ScriptedTask::progress("c", 1, 10));
    // The ending is part of the script, so it follows the last progress on the core loop directly.
    // Ending through end() would take another trip through the loop and leave time for held-back
    // progress to be told.
    reports.push_back([](ScriptedTask& task) { task.end(TaskResult::failed, TaskError::disconnected); });
    // Watches from before the start, because this script ends the run by itself.
    QSignalSpy ended(&controller(), &TransferController::runEnded);
    start(KavrelTaskMode::receiveFile, std::move(reports));
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));

    const auto& entries = controller().progress().entries;
    EXPECT_EQ(entries.find("a")->progressSize, 10);
    EXPECT_EQ(entries.find("b")->progressSize, 5);
    EXPECT_EQ(entries.find("c")->progressSize, 1);
    EXPECT_EQ(controller().progress().completedCount, 1);
    // These are the 10 of the completed a and the 1 of c, the item reported last. The 5 of the
    // unfinished b are not part of the sum.
    EXPECT_EQ(controller().transferredBytes(), 11);
    // The first report at once, the rest of the burst as one.
    const std::vector<Notice> expected{{KavrelTaskStatus::runOnProgress, "a"},
                                       {KavrelTaskStatus::runOnProgress, "c"},
                                       {KavrelTaskStatus::doneOnFailed, std::nullopt}};
    // Guards the end() - 3 below, which needs at least three notices.
    ASSERT_GE(listener.notices.size(), expected.size());
    // Compared from the end, since the statuses for the start and for the item list come before
    // these three.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), listener.notices.end() - 3));
}

TEST_F(Controller, IgnoresProgressOfItemsNotInTheList)
{
    auto task = start(
        KavrelTaskMode::receiveFile,
        {ScriptedTask::itemList({{"a", 4}}), ScriptedTask::progress("zzz", 4, 4), ScriptedTask::progress("a", 0, 4)});
    ASSERT_TRUE(waitUntil([&] { return listener.saw(KavrelTaskStatus::runOnProgress); }));
    // The report for a comes after the one for zzz, so hearing it shows that zzz has already been
    // passed over. A report of 0 bytes is still told.
    EXPECT_EQ(listener.notices.back(), (Notice{KavrelTaskStatus::runOnProgress, "a"}));
    EXPECT_EQ(std::count_if(listener.notices.begin(), listener.notices.end(),
                            [](const Notice& n) { return n.status == KavrelTaskStatus::runOnProgress; }),
              1);
    EXPECT_EQ(controller().progress().completedCount, 0);
}

// An item list by name and size, and the mode the controller should be in once it has arrived.
struct ModeCase {
    std::string name;
    std::vector<std::pair<std::string, std::int64_t>> items;
    KavrelTaskMode mode;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ModeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReceivedList : public Controller, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ReceivedList, DecidesBetweenReceivingATextAndFiles)
{
    // The run starts as receiveFile in each case. A list holding just the text item turns it into
    // receiveText, while a text next to a file leaves the mode as it was.
    start(KavrelTaskMode::receiveFile, {ScriptedTask::itemList(GetParam().items)});
    ASSERT_TRUE(waitUntil([&] { return listener.saw(KavrelTaskStatus::runOnUpdatedDataList); }));
    EXPECT_EQ(controller().mode(), GetParam().mode);
}

// The names become part of the test names, for which GoogleTest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lists, ReceivedList,
    ::testing::Values(ModeCase{"OneText", {{".tessaport_text", 5}}, KavrelTaskMode::receiveText},
                      ModeCase{"OneFile", {{"a.txt", 5}}, KavrelTaskMode::receiveFile},
                      ModeCase{"TextAndFile", {{".tessaport_text", 5}, {"a.txt", 1}}, KavrelTaskMode::receiveFile}),
    [](const auto& info) { return info.param.name; });

// How a run ends and what the screens should get from it. An empty error is a failure of no
// particular kind or no failure at all; an empty message means there is nothing to tell the user.
struct OutcomeCase {
    std::string name;
    KavrelTaskMode mode;
    TaskResult result;
    std::optional<TaskError> error;
    KavrelTaskStatus status;
    std::optional<std::string> message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out)
{
    *out << c.name;
}

class Outcome : public Controller, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcome, BecomesTheFinalStatusAndItsMessage)
{
    const OutcomeCase& c = GetParam();
    auto task = start(c.mode);
    // Returns once the controller has taken the outcome, so the four checks below need no waiting.
    end(task, c.result, c.error);
    EXPECT_EQ(controller().status(), c.status);
    EXPECT_EQ(controller().result(), c.result);
    EXPECT_EQ(controller().currentError(), c.error);
    EXPECT_EQ(controller().outcomeMessage(), c.message);
}

using M = KavrelTaskMode;
using R = TaskResult;
using E = TaskError;
using S = KavrelTaskStatus;

// Success and a cancel made here have no message. For the data errors the wording follows the
// direction of the mode: dataRead and dataInvalid while sending read "Failed to send file.",
// dataWrite and dataOpen while receiving read "Failed to receive file.", texts included.
INSTANTIATE_TEST_SUITE_P(
    Results, Outcome,
    ::testing::Values(
        OutcomeCase{"Success", M::sendFile, R::success, {}, S::doneOnSuccess, {}},
        OutcomeCase{"CancelledHere", M::sendFile, R::cancelled, {}, S::doneOnCancelled, {}},
        OutcomeCase{"CancelledByPeer",
                    M::receiveFile,
                    R::cancelledByPeer,
                    {},
                    S::doneOnCancelledByPeer,
                    "Transfer canceled by peer"},
        OutcomeCase{"FailedWithoutKind", M::sendFile, R::failed, {}, S::doneOnFailed, "An error occurred."},
        OutcomeCase{"WrongKey", M::receiveFile, R::failed, E::wrongKey, S::doneOnFailed, "Invalid code."},
        OutcomeCase{"Network", M::sendText, R::failed, E::connectServer, S::doneOnFailed, "A network error occurred."},
        OutcomeCase{"Disconnected", M::sendFile, R::failed, E::disconnected, S::doneOnFailed, "Disconnected from peer"},
        OutcomeCase{"Peer", M::receiveFile, R::failed, E::peer, S::doneOnFailed, "Disconnected from peer"},
        OutcomeCase{"SendRead", M::sendFile, R::failed, E::dataRead, S::doneOnFailed, "Failed to send file."},
        OutcomeCase{"SendTextInvalid", M::sendText, R::failed, E::dataInvalid, S::doneOnFailed, "Failed to send file."},
        OutcomeCase{"ReceiveWrite", M::receiveFile, R::failed, E::dataWrite, S::doneOnFailed,
                    "Failed to receive file."},
        OutcomeCase{"ReceiveOpen", M::receiveText, R::failed, E::dataOpen, S::doneOnFailed, "Failed to receive file."}),
    [](const auto& info) { return info.param.name; });

TEST_F(Controller, AResetTaskCanNoLongerReachTheScreens)
{
    auto task = start(KavrelTaskMode::sendFile);
    controller().reset();
    listener.notices.clear();

    // Posted ahead of the ending. When end() has seen runEnded, which is emitted for a reset task
    // too, this code has also had its chance to arrive, and the empty record below means
    // something.
    controller().core().post([task] { task->onCode("999999"); });
    end(task, TaskResult::success);

    EXPECT_TRUE(listener.notices.empty());
    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
    EXPECT_EQ(controller().mode(), KavrelTaskMode::none);
    EXPECT_EQ(controller().result(), std::nullopt);
    EXPECT_EQ(controller().currentCode(), std::nullopt);
}

TEST_F(Controller, CancelIsShownAtOnceAndAgainWhenTheRunEnds)
{
    auto task = start(KavrelTaskMode::sendFile, {ScriptedTask::code("111111")});
    ASSERT_TRUE(waitUntil([&] { return listener.saw(KavrelTaskStatus::runOnUpdatedKey); }));
    QSignalSpy ended(&controller(), &TransferController::runEnded);
    listener.notices.clear();

    controller().cancelTask();
    // Checked without waiting: the status has to change inside cancelTask(), before the task has
    // ended on its loop.
    EXPECT_EQ(controller().status(), KavrelTaskStatus::doneOnCancelled);
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));

    // The same status twice: once from the call itself and once from the end of the run, which
    // also brings the result.
    const std::vector<Notice> expected{{KavrelTaskStatus::doneOnCancelled, std::nullopt},
                                       {KavrelTaskStatus::doneOnCancelled, std::nullopt}};
    EXPECT_EQ(listener.notices, expected);
    EXPECT_EQ(controller().result(), TaskResult::cancelled);
    EXPECT_EQ(controller().outcomeMessage(), std::nullopt);
}

TEST_F(Controller, ANewTaskCancelsTheOneItReplacesAndKeepsItsOutcomeAway)
{
    auto first = start(KavrelTaskMode::receiveFile);
    // Created between the two starts, so the one ending it counts is that of the first task,
    // cancelled by the start of the second.
    QSignalSpy ended(&controller(), &TransferController::runEnded);
    auto second = start(KavrelTaskMode::sendText, {ScriptedTask::code("222222")});

    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; })); // the first ended, cancelled
    ASSERT_TRUE(waitUntil([&] { return controller().currentCode().has_value(); }));
    EXPECT_EQ(controller().mode(), KavrelTaskMode::sendText);
    EXPECT_EQ(controller().status(), KavrelTaskStatus::runOnUpdatedKey);
    // The first task has ended as cancelled by now, but that outcome must not be stored as the
    // result of the second.
    EXPECT_EQ(controller().result(), std::nullopt);
    end(second, TaskResult::success);
    EXPECT_EQ(controller().status(), KavrelTaskStatus::doneOnSuccess);
}

TEST_F(Controller, ListenersHearInRegistrationOrderAndOnlyWhileRegistered)
{
    std::vector<std::string> heard;
    RecordingListener second;
    RecordingListener third;
    // The first listener unregisters the third while the status is delivered.
    listener.onNotice = [&] {
        heard.push_back("first");
        stopListening(third);
    };
    second.onNotice = [&] { heard.push_back("second"); };
    third.onNotice = [&] { heard.push_back("third"); };
    listen(second);
    // Asked for a second time on purpose; "second" must still be heard once.
    listen(second);
    listen(third);

    // Delivered during the call, since the listeners live on the emitting thread. Qt calls them in
    // the order they connected and skips a connection removed before its turn, so the third hears
    // nothing.
    controller().setStatus(KavrelTaskStatus::init);

    stopListening(second);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
}

TEST_F(Controller, APhoneSavesCompletedReceivedFilesToTheGalleryButNotTexts)
{
    auto phone = std::make_unique<SimulatedPhonePlatform>();
    // Ownership moves to installPlatform below; this pointer remains to look at what was saved.
    SimulatedPhonePlatform* simulated = phone.get();
    installPlatform(std::move(phone));

    start(KavrelTaskMode::receiveFile,
          {ScriptedTask::itemList({{"a.jpg", 3}, {"b.mp4", 4}}, "/dl/"), ScriptedTask::progress("a.jpg", 3, 3),
           ScriptedTask::progress("b.mp4", 2, 4)});
    // The 3 bytes of a.jpg and 2 of the 4 bytes of b.mp4. Only a.jpg is complete, so only its
    // path, the folder followed by the name, is expected in the gallery.
    ASSERT_TRUE(waitUntil([&] { return controller().transferredBytes() == 5; }));
    EXPECT_EQ(simulated->savedToGallery, (std::vector<std::string>{"/dl/a.jpg"}));

    start(KavrelTaskMode::receiveFile,
          {ScriptedTask::itemList({{".tessaport_text", 2}}, "/dl/"), ScriptedTask::progress(".tessaport_text", 2, 2)});
    // The first run had one completed item as well, so the count alone would not tell the two runs
    // apart. The mode shows that the numbers are those of the text.
    ASSERT_TRUE(waitUntil([&] {
        return controller().mode() == KavrelTaskMode::receiveText && controller().progress().completedCount == 1;
    }));
    EXPECT_EQ(simulated->savedToGallery.size(), 1u);

    // The installed platform outlives the test, so the desktop one is put back for those that
    // follow.
    installPlatform(std::make_unique<DesktopPlatform>());
}

} // namespace
} // namespace tessaport::test
