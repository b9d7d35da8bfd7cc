// The send list as a list model: entries added to and removed from the
// controller's SendList become inserted and removed rows, the mode changes
// one role of every row, and a picture arrives as a change of its rows.

#include "model_checks.hpp"
#include "scripted_task.hpp"

#include "ui/send_list_view_model.hpp"
#include "ui/transfer_controller.hpp"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tessaport::test {
namespace {

// Its own name: the unity build may join this file with the transfer list's test.
using SendRole = SendListViewModel::Role;

// The name is what follows the last slash: in "/data/a.txt" that slash is at 5, so the name starts
// at 6. Without a slash, npos + 1 wraps to 0 and the whole path is the name.
TransferListEntry fileEntry(const std::string& path, std::int64_t size)
{
    TransferListEntry entry;
    entry.type = KavrelFileType::file;
    entry.item.name = path.substr(path.rfind('/') + 1);
    entry.item.path = path;
    entry.item.size = size;
    return entry;
}

// The item's own size stays 0 and the size of the content goes into totalSize, which is what the
// row shows for a folder.
TransferListEntry folderEntry(const std::string& path, std::int64_t totalSize)
{
    TransferListEntry entry = fileEntry(path, 0);
    entry.type = KavrelFileType::directory;
    entry.totalSize = totalSize;
    return entry;
}

// Name and path are both the fixed text id, so the text itself is what tells one such entry from
// another.
TransferListEntry textEntry(const std::string& text)
{
    TransferListEntry entry;
    entry.type = KavrelFileType::text;
    entry.item.name = std::string(textItemId);
    entry.item.path = std::string(textItemId);
    entry.text = text;
    return entry;
}

// The rows' first and last positions as a rowsInserted or rowsRemoved spy saw them.
QList<std::pair<int, int>> ranges(const QSignalSpy& spy)
{
    // Argument 0 of these signals is the parent index; 1 and 2 are the first and last row, both
    // included. Two entries added to an empty list give {0, 1}.
    QList<std::pair<int, int>> found;
    for (const QList<QVariant>& arguments : spy)
        found.append({arguments[1].toInt(), arguments[2].toInt()});
    return found;
}

// The list belongs to the one shared controller, so state is cleared both before and after each
// test. The checks are declared after the model, and are therefore destroyed before the model they
// watch.
class SendListModel : public ::testing::Test {
protected:
    SendList& list = TransferController::instance().sendList();
    std::shared_ptr<ScriptedTask> task;
    SendListViewModel model;
    ModelChecks checks{&model};

    void SetUp() override { resetAll(); }
    void TearDown() override
    {
        // Read before the reset below, so it reports on the test's own changes to the model.
        EXPECT_TRUE(checks.failures().isEmpty()) << checks.failures().join("\n").toStdString();
        resetAll();
        // The ended task is let go on its own loop.
        if (task) TransferController::instance().core().post([ended = std::move(task)] {});
    }
    void resetAll()
    {
        TransferController::instance().cancelTask();
        TransferController::instance().reset();
        list.clear();
    }

    QVariant at(int row, SendRole role) const { return model.data(model.index(row), role); }
};

// Each addAll() is one insertion, so the two calls give the ranges {0, 1} and {2, 2}. The
// emptiness signal comes once, since only the first call turns an empty list into a filled one.
// The size 1536 is 1.5 times 1024, shown as "1.50 KB".
TEST_F(SendListModel, AddedEntriesAreInsertedRowsWithTheirTexts)
{
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy emptiness(&model, &SendListViewModel::hasEntriesChanged);

    list.addAll({fileEntry("/data/a.txt", 1536), folderEntry("/data/photos", 8)});
    list.addAll({textEntry("meet at noon")});

    EXPECT_EQ(ranges(inserted), (QList<std::pair<int, int>>{{0, 1}, {2, 2}}));
    EXPECT_EQ(emptiness.count(), 1);
    EXPECT_TRUE(model.hasEntries());
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(at(0, SendRole::nameRole).toString(), "a.txt");
    EXPECT_EQ(at(0, SendRole::sizeTextRole).toString(), "1.50 KB");
    EXPECT_EQ(at(0, SendRole::extTextRole).toString(), "txt");
    EXPECT_EQ(at(1, SendRole::sizeTextRole).toString(), "8 B"); // the folder's content
    EXPECT_EQ(at(1, SendRole::extTextRole).toString(), "D");
    EXPECT_EQ(at(2, SendRole::textRole).toString(), "meet at noon");
    EXPECT_EQ(at(0, SendRole::isSendFileRole).toBool(), false); // nothing is being sent yet
    EXPECT_EQ(model.roleNames().value(SendRole::thumbnailRole), "thumbnail");
}

// Removing row 1 of three moves c.txt up to row 1 and leaves the list filled, so no emptiness
// signal is due. Clearing then removes the remaining two as the single range {0, 1}, and the
// signal comes.
TEST_F(SendListModel, RemovedEntriesAreRemovedRowsAndTheRestMoveUp)
{
    list.addAll({fileEntry("/data/a.txt", 1), fileEntry("/data/b.txt", 2), fileEntry("/data/c.txt", 3)});
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy emptiness(&model, &SendListViewModel::hasEntriesChanged);

    list.removeAt(1);
    EXPECT_EQ(ranges(removed), (QList<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(at(1, SendRole::nameRole).toString(), "c.txt");
    EXPECT_EQ(emptiness.count(), 0);

    list.clear();
    EXPECT_EQ(ranges(removed), (QList<std::pair<int, int>>{{1, 1}, {0, 1}}));
    EXPECT_EQ(emptiness.count(), 1);
    EXPECT_FALSE(model.hasEntries());
}

TEST_F(SendListModel, RemovingTheLastRowCancelsTheSendAndStartsOver)
{
    list.addAll({fileEntry("/data/a.txt", 1)});
    task = std::make_shared<ScriptedTask>(KavrelTaskMode::sendFile);
    TransferController::instance().runTask(task);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    // Goes through the model rather than the list: besides dropping the row, this has to end the
    // running send and bring the controller back to init with no mode.
    model.remove(0);

    EXPECT_EQ(ranges(removed), (QList<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(TransferController::instance().status(), KavrelTaskStatus::init);
    EXPECT_EQ(TransferController::instance().mode(), KavrelTaskMode::none);
}

// The entries are added before the spy exists, so it sees only what the task causes. One signal
// spanning rows 0 to 1 is expected, not one for each row, and the later status change must not add
// another.
TEST_F(SendListModel, StartingToSendFilesChangesOnlyTheModeRoleOfEveryRow)
{
    list.addAll({fileEntry("/data/a.txt", 1), fileEntry("/data/b.txt", 2)});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    task = std::make_shared<ScriptedTask>(KavrelTaskMode::sendFile);
    TransferController::instance().runTask(task);
    TransferController::instance().setStatus(KavrelTaskStatus::runOnUpdatedKey); // no change of mode

    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{SendRole::isSendFileRole});
    EXPECT_TRUE(at(1, SendRole::isSendFileRole).toBool());
}

// The spy is set up before the entries are added, so the picture's signal cannot be missed. Only
// row 1 has a picture; the notes row keeps an empty thumbnail.
TEST_F(SendListModel, APictureArrivesAsAChangeOfItsRowsOnly)
{
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    list.addAll({fileEntry("/data/notes.txt", 1), fileEntry("/data/photo.png", 2)});

    // The picture is made after the row was inserted, so its signal has to be awaited, here for up
    // to ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 1; }, 10000));
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{SendRole::thumbnailRole});
    EXPECT_EQ(at(1, SendRole::thumbnailRole).toString(), "file:///data/photo.png");
    EXPECT_EQ(at(0, SendRole::thumbnailRole).toString(), "");

    // The same picture listed again is shown at once, without being made again.
    list.addAll({fileEntry("/data/photo.png", 2)});
    EXPECT_EQ(at(2, SendRole::thumbnailRole).toString(), "file:///data/photo.png");
    // Gives a late signal time to arrive. The count staying at 1 shows that the new row had its
    // picture from the start and was not changed afterwards.
    QTest::qWait(100);
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
} // namespace tessaport::test
