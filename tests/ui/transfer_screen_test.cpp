// The transfer screen of the real window: per-item outcomes, Cancel turning it
// into the result screen, Home, back and the header row, following the item in
// transfer, texts with "Copy to clipboard", and opening a received item.

#include "peer_task.hpp"
#include "scripted_task.hpp"
#include "window_fixture.hpp"

#include "transfer/receive_task.hpp"
#include "ui/home_view_model.hpp"

#include <QStandardPaths>

namespace tessaport::test {
namespace {

using Items = std::vector<std::pair<std::string, std::int64_t>>;

// Drives the real window with a scripted task in place of a transfer. The usual course of a test
// is open(), then report() or end() to move the run on, then clicks and checks on the screen. What
// a report causes is waited for, since it comes from the core loop.
class TransferScreen : public WindowTest {
protected:
    std::shared_ptr<ScriptedTask> task;

    void TearDown() override
    {
        // The window is taken down first, while the task still exists.
        WindowTest::TearDown();
        // The ended task is let go on its own loop.
        if (task) controller().core().post([ended = std::move(task)] {});
    }

    // Runs a scripted task and waits until its transfer screen is shown.
    void open(KavrelTaskMode mode, std::vector<ScriptedTask::Report> reports)
    {
        task = std::make_shared<ScriptedTask>(mode, std::move(reports));
        controller().runTask(task);
        // The screen counts as shown already while it slides in. Waiting until the stack is no
        // longer busy keeps clicks and depth checks from falling into the transition.
        ASSERT_TRUE(waitUntil([&] { return shown("transferScreen") && !stackBusy(); }));
    }
    void report(ScriptedTask::Report next)
    {
        controller().core().post([task = task, next] { next(*task); });
    }
    void end(TaskResult result, std::optional<TaskError> error = std::nullopt)
    {
        // Created before the posting, so the end of the run cannot be missed.
        QSignalSpy ended(&controller(), &TransferController::runEnded);
        controller().core().post([task = task, result, error] { task->end(result, error); });
        ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));
    }

    QObject* stack() const { return find("pageStack"); }
    bool stackBusy() const { return stack()->property("busy").toBool(); }
    int depth() const { return stack()->property("depth").toInt(); }
    QObject* topPage() const { return stack()->property("currentItem").value<QObject*>(); }

    // The row drawn for item `index`, or nullptr while it is not built.
    QQuickItem* row(int index) const
    {
        // A list builds its rows only around the visible part and can drop them again when it
        // scrolls, so the row is looked up anew each time instead of being kept.
        for (QObject* found : findAll("transferRow")) {
            auto* candidate = qobject_cast<QQuickItem*>(found);
            if (candidate && candidate->isVisible() && candidate->property("index").toInt() == index) {
                return candidate;
            }
        }
        return nullptr;
    }
    QString rowProperty(int index, const char* name) const
    {
        QQuickItem* found = row(index);
        // A missing row gives a text of its own, so a check that expects an empty property cannot
        // pass just because the row is not there.
        return found ? found->property(name).toString() : QString("<no row>");
    }
    QStringList statusTexts(int count) const
    {
        QStringList texts;
        for (int index = 0; index < count; ++index)
            texts.append(rowProperty(index, "statusText"));
        return texts;
    }
    bool noticeShows(const QString& message) const
    {
        // Both are asked, because the text alone does not tell whether the notice is open.
        return property("notice", "opened").toBool() && text("noticeText") == message;
    }
};

// How the run ends, and the status text expected on the rows that had not completed by then.
struct EndingCase {
    std::string name;
    TaskResult result;
    QString unfinished;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EndingCase& c, std::ostream* out)
{
    *out << c.name;
}

class TransferEnding : public TransferScreen, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(TransferEnding, CompleteItemsReadSuccessAndTheOthersTheTransfersEnding)
{
    open(KavrelTaskMode::receiveFile,
         {ScriptedTask::itemList({{"a.txt", 3}, {"b.txt", 4}, {"c.txt", 5}}), ScriptedTask::progress("a.txt", 3, 3),
          ScriptedTask::progress("b.txt", 2, 4)});
    // Waits for the first row to read success and the other two to be present with no status yet.
    // On a timeout the message lists what they showed.
    ASSERT_TRUE(waitUntil([&] {
        return statusTexts(3) == QStringList({"success", "", ""});
    })) << statusTexts(3).join(",").toStdString();
    EXPECT_EQ(text("transferFooterButton"), "Cancel");
    EXPECT_EQ(rowProperty(1, "sizeText"), "2 B / 4 B");
    EXPECT_DOUBLE_EQ(rowProperty(1, "fraction").toDouble(), 0.5);

    end(GetParam().result);

    const QString other = GetParam().unfinished;
    EXPECT_EQ(statusTexts(3), QStringList({"success", other, other}));
    EXPECT_EQ(text("transferFooterButton"), "Home");
    // Counts the items that really completed. After a successful ending the other rows read
    // "success" too, yet they do not raise this number.
    EXPECT_EQ(text("fileCount"), "1 / 3 Files");
    EXPECT_EQ(text("byteCount"), "5 B / 12 B"); // two bytes of b.txt are there too
}

INSTANTIATE_TEST_SUITE_P(Endings, TransferEnding,
                         ::testing::Values(EndingCase{"Success", TaskResult::success, "success"},
                                           EndingCase{"Failed", TaskResult::failed, "failed"},
                                           EndingCase{"Cancelled", TaskResult::cancelled, "cancelled"},
                                           EndingCase{"CancelledByPeer", TaskResult::cancelledByPeer,
                                                      "cancelled by peer"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TransferScreen, AZeroLengthItemReadsSuccessFromTheStart)
{
    open(KavrelTaskMode::receiveFile, {ScriptedTask::itemList({{"empty.txt", 0}, {"b.txt", 4}})});
    ASSERT_TRUE(waitUntil([&] { return row(1) != nullptr; }));
    EXPECT_EQ(statusTexts(2), QStringList({"success", ""}));
}

TEST_F(TransferScreen, TheCheckShowsOnceThePeerHasProvedTheCodeAndSaysSoWhenItCannot)
{
    open(KavrelTaskMode::receiveFile, {ScriptedTask::itemList({{"a.txt", 3}})});
    // Before any check has been reported the line is empty, which differs from the "none" shown
    // for an empty check below.
    EXPECT_EQ(text("checkText"), "");

    report(ScriptedTask::check("1234 5678"));
    EXPECT_TRUE(waitUntil([&] { return text("checkText") == "Check: 1234 5678"; })) << text("checkText").toStdString();

    report(ScriptedTask::check(""));
    EXPECT_TRUE(waitUntil([&] { return text("checkText").startsWith("Check: none"); }))
        << text("checkText").toStdString();
}

TEST_F(TransferScreen, CancelTurnsTheScreenIntoTheResultScreenInPlace)
{
    open(KavrelTaskMode::sendFile,
         {ScriptedTask::itemList({{"a.txt", 3}, {"b.txt", 4}}), ScriptedTask::progress("a.txt", 3, 3)});
    ASSERT_TRUE(waitUntil([&] { return text("fileCount") == "1 / 2 Files"; }));
    EXPECT_EQ(text("transferTitle"), "Send");
    // Kept to show later that the same page object is still on top, and that no other page was
    // pushed or put in its place.
    QObject* screen = topPage();

    click("transferFooterButton");

    // The click sets the status directly, without waiting for the task to end on its loop.
    EXPECT_EQ(controller().status(), KavrelTaskStatus::doneOnCancelled);
    EXPECT_EQ(topPage(), screen);
    EXPECT_EQ(text("transferFooterButton"), "Home");
    EXPECT_EQ(statusTexts(2), QStringList({"success", "cancelled"}));
    EXPECT_EQ(text("fileCount"), "1 / 2 Files");
}

TEST_F(TransferScreen, HomeResetsAndOpensANewHomeScreen)
{
    QObject* firstHome = topPage();
    open(KavrelTaskMode::receiveFile, {ScriptedTask::itemList({{"a.txt", 3}}), ScriptedTask::progress("a.txt", 3, 3)});
    end(TaskResult::success);

    click("transferFooterButton");

    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
    EXPECT_EQ(controller().mode(), KavrelTaskMode::none);
    ASSERT_TRUE(waitUntil([&] { return !stackBusy(); }));
    EXPECT_EQ(topPage()->objectName(), "homeScreen");
    EXPECT_NE(topPage(), firstHome);
    // The old pages are gone, so the next transfer opens one screen only.
    EXPECT_EQ(depth(), 1);
    // A page that has left the stack may be destroyed a little later, so this is waited for while
    // the depth is not.
    EXPECT_TRUE(waitUntil([&] { return findAll("transferScreen").isEmpty(); }));
}

// The same key does two things, depending on whether the run is still going. The first press
// cancels it and keeps the page as the result screen; the second, with the run over, resets the
// controller and leaves a single home screen on the stack.
TEST_F(TransferScreen, BackWhileRunningCancelsAndStaysThenBackWhenDoneGoesHome)
{
    open(KavrelTaskMode::receiveFile,
         {ScriptedTask::itemList({{"a.txt", 3}, {"b.txt", 4}}), ScriptedTask::progress("a.txt", 3, 3)});
    ASSERT_TRUE(waitUntil([&] { return row(1) != nullptr; }));
    QObject* screen = topPage();

    pressBack();
    EXPECT_EQ(controller().status(), KavrelTaskStatus::doneOnCancelled);
    EXPECT_EQ(topPage(), screen);
    EXPECT_EQ(statusTexts(2), QStringList({"success", "cancelled"}));

    pressBack();
    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
    ASSERT_TRUE(waitUntil([&] { return !stackBusy(); }));
    EXPECT_EQ(topPage()->objectName(), "homeScreen");
    EXPECT_EQ(depth(), 1);
}

TEST_F(TransferScreen, TheHeaderRowCancelsWhileRunningAndClosesTheScreenWhenDone)
{
    QObject* home = topPage();
    open(KavrelTaskMode::receiveFile, {ScriptedTask::itemList({{"a.txt", 3}})});

    click("transferHeader");
    EXPECT_EQ(controller().status(), KavrelTaskStatus::doneOnCancelled);
    EXPECT_TRUE(shown("transferScreen"));

    click("transferHeader");
    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
    ASSERT_TRUE(waitUntil([&] { return !stackBusy(); }));
    // This is the very home page from before, uncovered again, whereas the Home button puts a new
    // one in its place.
    EXPECT_EQ(topPage(), home);
    EXPECT_TRUE(shown("receivePanel"));
}

TEST_F(TransferScreen, TheListFollowsTheItemInTransfer)
{
    Items items;
    for (int i = 0; i < 40; ++i)
        items.emplace_back("file" + std::to_string(i) + ".bin", 10);
    open(KavrelTaskMode::receiveFile, {ScriptedTask::itemList(items)});
    auto* list = item("transferList");
    ASSERT_NE(list, nullptr);
    // Makes sure that the row is not built yet; otherwise finding it later would not prove that
    // the list had moved.
    ASSERT_EQ(row(35), nullptr); // far below the visible rows

    report(ScriptedTask::progress("file35.bin", 4, 10));

    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* followed = row(35);
        if (!followed) return false;
        // The row's top edge in the coordinates of the list. The row counts as followed only when
        // it lies wholly inside: its top not above 0 and its bottom not below the height of the
        // list.
        const qreal top = followed->mapToItem(list, QPointF(0, 0)).y();
        return top >= 0 && top + followed->height() <= list->height();
    }));
    EXPECT_EQ(list->property("viewModel").value<QObject*>()->property("currentItemId").toString(), "file35.bin");
}

TEST_F(TransferScreen, AListHandedOverAgainOpensNoSecondScreen)
{
    // A reconnection of the same transfer delivers its list once more.
    open(KavrelTaskMode::receiveFile, {ScriptedTask::itemList({{"a.txt", 3}})});
    // Created after the screen has opened, so the request that opened it is not counted.
    QSignalSpy requested(viewModelOf<HomeViewModel>("homeScreen"), &HomeViewModel::transferScreenRequested);

    report(ScriptedTask::itemList({{"a.txt", 3}}));

    // The home screen still asks for the transfer screen when the list comes again. What must not
    // happen is a second page for it.
    ASSERT_TRUE(waitUntil([&] { return requested.count() == 1; }));
    QTest::qWait(50);
    // The home screen and one transfer screen on top of it.
    EXPECT_EQ(depth(), 2);
    EXPECT_EQ(findAll("transferScreen").size(), 1);
}

TEST_F(TransferScreen, AReceivedTextIsShownWhenCompleteAndCopiedWithANotice)
{
    const std::string folder = scratch.root().string() + "/";
    // A text received earlier into the same folder is not this transfer's.
    scratch.write(".tessaport_text", "an older text");
    open(KavrelTaskMode::receiveFile,
         {ScriptedTask::itemList({{".tessaport_text", 14}}, folder), ScriptedTask::progress(".tessaport_text", 0, 14)});

    EXPECT_EQ(controller().mode(), KavrelTaskMode::receiveText);
    EXPECT_EQ(text("transferTitle"), "Receive Text");
    EXPECT_EQ(text("fileCount"), "0 / 1 Files");
    EXPECT_TRUE(shown("copyToClipboardButton"));
    // Time in which the older text could wrongly appear in the row.
    QTest::qWait(50);
    EXPECT_EQ(rowProperty(0, "textContent"), "");

    // Written before the completion is reported, as the row reads the file once the item is
    // complete. The text has 14 bytes, the size given in the list.
    scratch.write(".tessaport_text", "see you at six");
    report(ScriptedTask::progress(".tessaport_text", 14, 14));
    end(TaskResult::success);
    ASSERT_TRUE(waitUntil([&] { return rowProperty(0, "textContent") == "see you at six"; }));
    EXPECT_TRUE(shown("rowText"));
    EXPECT_FALSE(shown("transferRowName"));

    click("copyToClipboardButton");

    EXPECT_EQ(QGuiApplication::clipboard()->text(), "see you at six");
    ASSERT_TRUE(waitUntil([&] { return noticeShows("Copy to clipboard : see you at six"); }));

    // The notice takes a strip of its own: the buttons stay uncovered and work.
    QQuickItem* notice = item("notice");
    // The notice grows as it opens, and full height means it is done. The test for more than 0 is
    // needed because both heights could still be 0 before that.
    ASSERT_TRUE(waitUntil([&] { return notice->height() > 0 && notice->height() == notice->implicitHeight(); }));
    // Layouts place their items in the polish step, so the rectangles compared below are valid
    // only after it.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    for (const QString& name : {QString("copyToClipboardButton"), QString("transferFooterButton")}) {
        EXPECT_FALSE(sceneRect(notice).intersects(sceneRect(item(name)))) << name.toStdString();
    }
    click("transferFooterButton");
    ASSERT_TRUE(waitUntil([&] { return shown("homeScreen") && !shown("transferScreen"); }));
    // The notice belongs to the window and not to the page, so it stays open when the transfer
    // screen goes away.
    EXPECT_TRUE(property("notice", "opened").toBool());
}

TEST_F(TransferScreen, CopyingAnUnreadableTextCopiesNothingAndSaysSo)
{
    // Filled beforehand, so that a clipboard emptied by the click can be told from one that was
    // left alone.
    QGuiApplication::clipboard()->setText("left over");
    open(KavrelTaskMode::receiveFile,
         {ScriptedTask::itemList({{".tessaport_text", 4}}, scratch.root().string() + "/gone/")});
    end(TaskResult::failed, TaskError::disconnected);

    click("copyToClipboardButton");

    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
    ASSERT_TRUE(waitUntil([&] { return noticeShows("Copy to clipboard : "); }));
}

TEST_F(TransferScreen, ASentTextIsTheOneSentEvenWhenSomethingElseWasCopiedMeanwhile)
{
    QGuiApplication::clipboard()->setText("lunch at one?");
    resetController(); // any status change looks at the clipboard again
    ASSERT_TRUE(waitUntil([&] { return shown("suggestionChip"); }));
    // Sends the text that was on the clipboard when the chip was offered. From here on the
    // transfer must keep to that text, although the clipboard changes before the receiver
    // connects.
    click("suggestionChip");
    ASSERT_TRUE(waitUntil([&] { return controller().currentCode().has_value(); }));

    // The code is copied to be passed on; the next status change puts it in the clip file.
    QGuiApplication::clipboard()->setText(sendCode());

    const std::string downloads = (scratch / "downloads").string();
    std::filesystem::create_directories(downloads);
    // A real receiver with the code shown by the controller, so the text passes through an actual
    // transfer and not a script.
    PeerTask receiver(std::make_shared<ReceiveTask>(*controller().currentCode(), downloads));
    ASSERT_TRUE(waitUntil([&] { return shown("transferScreen") && !stackBusy(); }));
    ASSERT_TRUE(waitUntil([&] { return controller().status() == KavrelTaskStatus::doneOnSuccess; }));

    EXPECT_EQ(text("transferTitle"), "Send Text");
    EXPECT_FALSE(shown("fileCount"));
    ASSERT_TRUE(waitUntil([&] { return rowProperty(0, "textContent") == "lunch at one?"; }));
    click("copyToClipboardButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "lunch at one?");
    // The receiver finishes on its own account, maybe after the sender. Its file is read only once
    // it has a result.
    ASSERT_TRUE(waitUntil([&] { return receiver.result.has_value(); }));
    EXPECT_EQ(readFile(std::filesystem::path(downloads) / ".tessaport_text"), "lunch at one?");
}

// What the connection goes through shows in the notice while the transfer runs.
TEST_F(TransferScreen, ConnectionNoticesShow)
{
    open(KavrelTaskMode::receiveFile, {ScriptedTask::itemList({{"a.bin", 4}})});
    // Both notices come in the same run, so the second also shows that a new message takes the
    // place of the one before.
    for (const auto& [what, message] : {std::pair{ConnectionNotice::waitingForNetwork, "Waiting for the network…"},
                                        std::pair{ConnectionNotice::stalled, "stalled, reconnecting…"}}) {
        report(ScriptedTask::notice(what));
        EXPECT_TRUE(waitUntil([&] { return noticeShows(QString::fromUtf8(message)); })) << message;
    }
    end(TaskResult::cancelled);
}

// Tapping a received file runs "xdg-open" with its file URI; a stand-in
// program on PATH answers as the test wants.
struct OpenCase {
    std::string name;
    std::optional<int> exitStatus; // none: there is no such program
    bool opened;
    std::string storedAs = "report 1.pdf"; // another name: the receiver found its own taken
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const OpenCase& c, std::ostream* out)
{
    *out << c.name;
}

class OpeningAnItem : public TransferScreen, public ::testing::WithParamInterface<OpenCase> {
protected:
    // Read while the fixture is constructed, before prepare() replaces the variable.
    QByteArray savedPath = qgetenv("PATH");

    void prepare() override
    {
        const std::filesystem::path bin = scratch / "bin";
        std::filesystem::create_directories(bin);
        // Without an exit status the folder stays empty, and as it is the only entry of PATH, no
        // opener can be found.
        if (GetParam().exitStatus) {
            // The script notes its first argument in a file and ends with the wanted status. With
            // PATH reduced to this one folder it has to manage with shell builtins and full paths.
            // printf adds no line break, so the file holds exactly the URI.
            const auto program = scratch.write("bin/xdg-open",
                                               "#!/bin/sh\nprintf '%s' \"$1\" > '" + (scratch / "argument").string() +
                                                   "'\nexit " + std::to_string(*GetParam().exitStatus) + "\n");
            std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        }
        qputenv("PATH", QByteArray::fromStdString(bin.string()));
    }
    void TearDown() override
    {
        // Put back before the rest is taken down, so that neither that nor a later test runs with
        // the reduced PATH.
        qputenv("PATH", savedPath);
        TransferScreen::TearDown();
    }
};

TEST_P(OpeningAnItem, RunsTheOpenerWithTheFileUriAndTellsAFailure)
{
    const std::string folder = (scratch / "my downloads").string() + "/";
    const std::string path = folder + GetParam().storedAs;
    scratch.write("my downloads/" + GetParam().storedAs, "%PDF");
    // The list gives the item's name and storedAt gives the path it really has. In the case where
    // the names differ, only the path from storedAt leads to the file written above.
    open(KavrelTaskMode::receiveFile,
         {ScriptedTask::itemList({{"report 1.pdf", 4}}, folder), ScriptedTask::storedAt("report 1.pdf", path),
          ScriptedTask::progress("report 1.pdf", 4, 4)});
    end(TaskResult::success);

    click(row(0));

    if (GetParam().opened) {
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(scratch / "argument"); }));
        // The shell creates the file before printf writes to it, so its existence alone does not
        // mean that the argument can be read yet.
        ASSERT_TRUE(waitUntil([&] { return !readFile(scratch / "argument").empty(); }));
        // Blanks are encoded and the slashes are kept, so "my downloads/report 1.pdf" ends the URI
        // as "my%20downloads/report%201.pdf".
        EXPECT_EQ(readFile(scratch / "argument"),
                  "file://" + QUrl::toPercentEncoding(QString::fromStdString(path), "/").toStdString());
        // Leaves time for a failure notice, which must not come when the program exits with 0.
        QTest::qWait(100);
        EXPECT_FALSE(property("notice", "opened").toBool());
    } else {
        // An opener that exits with a status other than 0 and one that can't be started lead to
        // the same message, which names the full path.
        ASSERT_TRUE(waitUntil(
            [&] { return noticeShows("Open Fail: there are some errors when open " + QString::fromStdString(path)); }));
    }
    EXPECT_EQ(rowProperty(0, "statusText"), "success"); // the row is unchanged
}

INSTANTIATE_TEST_SUITE_P(Openers, OpeningAnItem,
                         ::testing::Values(OpenCase{"Opens", 0, true}, OpenCase{"Fails", 4, false},
                                           OpenCase{"NoOpenerInstalled", std::nullopt, false},
                                           OpenCase{"OpensWhereItLanded", 0, true, "report 1-1.pdf"}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tessaport::test
