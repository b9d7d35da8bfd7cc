// The transfer screen's list as a list model: the item list arriving inserts
// its rows, progress changes only the bar and sizes of the rows that moved,
// the ending changes only the outcome of the rows not complete, and starting
// over removes them.

#include "model_checks.hpp"
#include "scripted_task.hpp"

#include "ui/transfer_controller.hpp"
#include "ui/transfer_list_view_model.hpp"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tessaport::test {
namespace {

using Role = TransferListViewModel::Role;
using Items = std::vector<std::pair<std::string, std::int64_t>>;

// Compared as ordered lists, so the roles stand in the order in which the model names them.
const QList<int> progressRoles{Role::fractionRole, Role::sizeTextRole};
const QList<int> completionRoles{Role::fractionRole, Role::sizeTextRole, Role::statusTextRole};

// One dataChanged signal: its first and last rows and its roles.
struct Change {
    int first;
    int last;
    QList<int> roles;
    bool operator==(const Change&) const = default;
};

void PrintTo(const Change& change, std::ostream* out)
{
    *out << change.first << "-" << change.last << " roles";
    for (int role : change.roles)
        *out << " " << role;
}

// Turns the recorded arguments of dataChanged, which are top left index, bottom right index and
// roles, into plain values that can be compared and printed. The signals keep the order in which
// they came.
std::vector<Change> changes(const QSignalSpy& spy)
{
    std::vector<Change> found;
    for (const QList<QVariant>& arguments : spy) {
        found.push_back(
            {arguments[0].toModelIndex().row(), arguments[1].toModelIndex().row(), arguments[2].value<QList<int>>()});
    }
    return found;
}

// Connects a real model to the shared controller and feeds it from a scripted task. Reports run on
// the core loop and reach the model later on the main loop, so tests wait for the effect of a
// report instead of checking right after posting it.
class TransferListModel : public ::testing::Test {
protected:
    TransferController& controller = TransferController::instance();
    std::shared_ptr<ScriptedTask> task;
    TransferListViewModel model;
    // Declared after the model it points to, so it is also destroyed before it.
    ModelChecks checks{&model};

    void SetUp() override
    {
        // The controller is shared by the tests, so a run left by an earlier one is stopped and
        // its items are cleared before any rows are counted.
        controller.cancelTask();
        controller.reset();
    }
    void TearDown() override
    {
        // Looked at here so that each test also fails on a fault noted by the checks, whatever it
        // verifies itself.
        EXPECT_TRUE(checks.failures().isEmpty()) << checks.failures().join("\n").toStdString();
        controller.cancelTask();
        controller.reset();
        // The ended task is let go on its own loop.
        if (task) controller.core().post([ended = std::move(task)] {});
    }

    // Runs a task and waits until its item list is in the model.
    void start(const Items& items)
    {
        task = std::make_shared<ScriptedTask>(KavrelTaskMode::receiveFile,
                                              std::vector<ScriptedTask::Report>{ScriptedTask::itemList(items)});
        controller.runTask(task);
        // Waits for the row count alone, so the model must not already have as many rows as the
        // new list; otherwise this returns before the list has arrived.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == static_cast<int>(items.size()); }, 10000));
    }
    void report(ScriptedTask::Report next)
    {
        // The closure has its own pointer to the task, so it stays valid even if the fixture lets
        // go of the task first.
        controller.core().post([task = task, next] { next(*task); });
    }
    void end(TaskResult result)
    {
        // Must exist before the ending is posted, or a quick runEnded could be missed.
        QSignalSpy ended(&controller, &TransferController::runEnded);
        controller.core().post([task = task, result] { task->end(result); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, 10000));
    }

    QVariant at(int row, Role role) const { return model.data(model.index(row), role); }
};

TEST_F(TransferListModel, TheItemListArrivingInsertsOneRowPerItem)
{
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    start({{"a.txt", 3}, {"empty.bin", 0}, {"c.mp4", 2048}});

    ASSERT_EQ(inserted.count(), 1);
    // The signal carries the parent, the first row and the last row. Here 0 and 2 mean that all
    // three rows came in a single insertion.
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(at(0, Role::nameRole).toString(), "a.txt");
    EXPECT_EQ(at(0, Role::sizeTextRole).toString(), "0 B / 3 B");
    EXPECT_EQ(at(0, Role::statusTextRole).toString(), "");
    EXPECT_EQ(at(1, Role::statusTextRole).toString(), "success"); // nothing to move
    EXPECT_EQ(at(2, Role::extTextRole).toString(), "mp4");
    EXPECT_EQ(at(2, Role::fractionRole).toDouble(), 0.0);
    EXPECT_FALSE(at(2, Role::isTextRole).toBool());
}

TEST_F(TransferListModel, ProgressChangesTheBarAndSizesOfThatRowOnly)
{
    start({{"a.txt", 4}, {"b.txt", 4}, {"c.txt", 4}});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    report(ScriptedTask::progress("b.txt", 1, 4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.isEmpty(); }, 10000));
    // One signal covering row 1 alone. The status role is absent because 1 of 4 bytes leaves the
    // outcome as it was.
    EXPECT_EQ(changes(changed), std::vector<Change>({{1, 1, progressRoles}}));
    EXPECT_DOUBLE_EQ(at(1, Role::fractionRole).toDouble(), 0.25);
    EXPECT_EQ(at(1, Role::sizeTextRole).toString(), "1 B / 4 B");

    // Completing an item changes its outcome too.
    changed.clear();
    report(ScriptedTask::progress("b.txt", 4, 4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.isEmpty(); }, 10000));
    EXPECT_EQ(changes(changed), std::vector<Change>({{1, 1, completionRoles}}));
    EXPECT_EQ(at(1, Role::statusTextRole).toString(), "success");
}

TEST_F(TransferListModel, RowsWhoseProgressWasNotReportedByNameAreChangedToo)
{
    // The window hears of progress at most every few frames, naming only the
    // latest item: an item finished in between is still shown complete.
    start({{"a.txt", 4}, {"b.txt", 4}, {"c.txt", 4}});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    report([](ScriptedTask& task) {
        task.onProgress("b.txt", 1, 4); // shown at once, starting the interval
        task.onProgress("a.txt", 4, 4);
        task.onProgress("b.txt", 2, 4);
    });
    const auto told = [&](const Change& change) {
        const std::vector<Change> seen = changes(changed);
        return std::find(seen.begin(), seen.end(), change) != seen.end();
    };
    // The two changes are looked for one by one, as other signals may come before or between them.
    // They cannot share one signal: row 0 was completed and so has the status role as well, while
    // row 1 has only moved.
    EXPECT_TRUE(QTest::qWaitFor([&] { return told({0, 0, completionRoles}); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return told({1, 1, progressRoles}); }, 10000));
    EXPECT_EQ(at(0, Role::statusTextRole).toString(), "success");
    const std::vector<Change> seen = changes(changed);
    // Row 2 is the last one, so any range that included it would also end there, and looking at
    // the last row is enough.
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const Change& change) { return change.last == 2; }));
}

TEST_F(TransferListModel, ABurstOfProgressChangesItsRowsInRunsOfNeighbours)
{
    start({{"a.txt", 4}, {"b.txt", 4}, {"c.txt", 4}, {"d.txt", 4}});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    report([](ScriptedTask& task) {
        task.onProgress("c.txt", 1, 4); // shown at once
        task.onProgress("d.txt", 1, 4);
        task.onProgress("a.txt", 1, 4);
        task.onProgress("b.txt", 1, 4);
        task.onProgress("a.txt", 2, 4);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 3; }, 10000));
    // Gives a fourth signal, which should not come, the time to show up.
    QTest::qWait(50);

    // Row 2 is told at once. The rest of the burst moved rows 3, 0, 1 and 0 again, which is
    // reported by position: 0 and 1 are neighbours and share a signal, while 3 is cut off from
    // them by row 2, which has not moved since.
    EXPECT_EQ(changes(changed),
              std::vector<Change>({{2, 2, progressRoles}, {0, 1, progressRoles}, {3, 3, progressRoles}}));
    EXPECT_EQ(at(0, Role::sizeTextRole).toString(), "2 B / 4 B");
    EXPECT_EQ(at(3, Role::sizeTextRole).toString(), "1 B / 4 B");
}

TEST_F(TransferListModel, TheEndingChangesTheOutcomeOfTheIncompleteRowsOnly)
{
    start({{"a.txt", 3}, {"b.txt", 4}, {"c.txt", 5}});
    report(ScriptedTask::progress("a.txt", 3, 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return at(0, Role::statusTextRole).toString() == "success"; }, 10000));
    // Created after a.txt has been shown complete, so only what the ending changes is recorded.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    end(TaskResult::failed);

    // Both incomplete rows fit in one run, and only their outcome is named because the ending
    // moves no bytes.
    EXPECT_EQ(changes(changed), std::vector<Change>({{1, 2, {Role::statusTextRole}}}));
    EXPECT_EQ(at(0, Role::statusTextRole).toString(), "success");
    EXPECT_EQ(at(2, Role::statusTextRole).toString(), "failed");
}

TEST_F(TransferListModel, StartingOverRemovesTheRows)
{
    start({{"a.txt", 3}, {"b.txt", 4}});
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    // The rows go during the call, so the checks below need no waiting. The run has not ended by
    // itself at this point.
    controller.reset();

    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    EXPECT_EQ(removed[0][2].toInt(), 1);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(TransferListModel, AListThatGrowsInsertsTheNewRowsAndKeepsTheOthers)
{
    start({{"a.txt", 3}, {"b.txt", 4}});
    report(ScriptedTask::progress("a.txt", 3, 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return at(0, Role::statusTextRole).toString() == "success"; }, 10000));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // The sender added two items while the transfer ran.
    report(ScriptedTask::itemList({{"a.txt", 3}, {"b.txt", 4}, {"c.txt", 5}, {"d.txt", 6}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return inserted.count() == 1; }, 10000));

    // Rows 2 and 3 are added behind the two that exist. No reset may happen, as it would make a
    // view drop its rows and build all of them anew.
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[0][2].toInt(), 3);
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(at(3, Role::nameRole).toString(), "d.txt");
    EXPECT_EQ(at(3, Role::sizeTextRole).toString(), "0 B / 6 B");
}

TEST_F(TransferListModel, TheSameListAgainKeepsTheRowsAndAnotherListReplacesThem)
{
    start({{"a.txt", 3}, {"b.txt", 4}});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // A reconnection of the same transfer hands its list over once more.
    report(ScriptedTask::itemList({{"a.txt", 3}, {"b.txt", 4}}));
    // Nothing is expected to happen, so there is no condition to wait for, only a span in which a
    // wrong signal would arrive.
    QTest::qWait(100);
    // Counts cannot be negative, so a sum of zero means that none of the three signals came.
    EXPECT_EQ(inserted.count() + removed.count() + reset.count(), 0);

    // This list does not begin with the present rows, so it can't be treated as grown, and the
    // model is reset as a whole.
    report(ScriptedTask::itemList({{"c.txt", 5}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reset.count() == 1; }, 10000));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(at(0, Role::nameRole).toString(), "c.txt");
}

} // namespace
} // namespace tessaport::test
