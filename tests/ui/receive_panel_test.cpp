// The receive panel and the back guard of the real window, with real tasks
// meeting over the in-process rendezvous service.

#include "peer_task.hpp"
#include "window_fixture.hpp"

#include "transfer/receive_task.hpp"
#include "transfer/send_files_task.hpp"
#include "transfer/send_paths_task.hpp"

namespace tessaport::test {
namespace {

class ReceivePanel : public WindowTest {};

// The first five digits must leave the controller at init. The sixth makes the code 123450 and
// starts the receive, so the mode, the row and the locked controls are read straight after the key
// press, with no wait.
TEST_F(ReceivePanel, FiveDigitsDoNothingTheSixthStartsAReceiveShowingPreparing)
{
    // The hold lasts to the end of the test, covering all the checks of the preparing state.
    CoreHold hold;
    typeCode("12345");
    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
    EXPECT_FALSE(shown("preparingRow"));

    QTest::keyClick(window, Qt::Key_0);

    EXPECT_EQ(controller().mode(), KavrelTaskMode::receiveFile);
    EXPECT_TRUE(shown("preparingRow"));
    EXPECT_FALSE(property("codeField", "enabled").toBool());
    EXPECT_FALSE(shown("addFilesButton")); // no picking while receiving
}

// All checks follow the wait for doneOnFailed, because the error comes back from a task on the
// core loop. One wrong code counts as one shake, and the field and the file button must be usable
// again.
TEST_F(ReceivePanel, AWrongCodeEmptiesTheFieldShakesItAndAsksToDoubleCheck)
{
    typeCode("000000");
    ASSERT_TRUE(waitUntil([&] { return controller().status() == KavrelTaskStatus::doneOnFailed; }));

    EXPECT_EQ(controller().currentError(), TaskError::wrongKey);
    EXPECT_EQ(property("codeField", "text").toString(), "");
    EXPECT_EQ(property("codeField", "shakes").toInt(), 1);
    EXPECT_TRUE(shown("receiveErrorText"));
    EXPECT_EQ(text("receiveErrorText"), "Please double-check the code.");
    EXPECT_FALSE(shown("preparingRow"));
    EXPECT_TRUE(property("codeField", "enabled").toBool());
    EXPECT_TRUE(shown("addFilesButton"));
}

// The peer has to start first, since the window can only type a code the sender has already
// reported. The six digits are awaited before they are used.
TEST_F(ReceivePanel, TheWindowReceivesAFileFromAnotherTask)
{
    const std::string target = (scratch / "downloads").string();
    std::filesystem::create_directories(target);
    // Set before the code is typed, because the last digit starts the receive.
    controller().setReceiveFolder(target);
    const QString source = writeFile("source/report.txt", "twelve bytes");
    PeerTask sender(std::make_shared<SendFilesTask>(itemsForPaths({source.toStdString()})));
    ASSERT_TRUE(waitUntil([&] { return sender.code.size() == 6; }));

    {
        // The hold covers only the typing and the check of the preparing row. It ends with this
        // block, before the waits that need the transfer to move on.
        CoreHold hold;
        typeCode(sender.code);
        EXPECT_TRUE(shown("preparingRow"));
    }

    ASSERT_TRUE(waitUntil([&] { return shown("transferScreen"); }));
    ASSERT_TRUE(waitUntil([&] { return controller().status() == KavrelTaskStatus::doneOnSuccess; }));
    // The file lands under its bare name, without the "source" folder. Its text has 12 characters
    // counting the space, hence "12 B / 12 B" below.
    EXPECT_EQ(readFile(std::filesystem::path(target) / "report.txt"), "twelve bytes");
    EXPECT_EQ(text("fileCount"), "1 / 1 Files");
    EXPECT_EQ(text("byteCount"), "12 B / 12 B");
    // The peer's result is posted to the UI thread separately from the window's own status, so one
    // being done does not mean the other has arrived.
    ASSERT_TRUE(waitUntil([&] { return sender.result.has_value(); }));
    EXPECT_EQ(sender.result, TaskResult::success);

    click("transferFooterButton"); // Home
    ASSERT_TRUE(waitUntil([&] { return !shown("transferScreen"); }));
    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
    EXPECT_EQ(property("codeField", "text").toString(), "");
}

// The roles are turned round: the window sends, and the peer receives with the window's code. The
// wait for that code also makes it valid to dereference currentCode() below.
TEST_F(ReceivePanel, TheWindowSendsAFileToAnotherTask)
{
    const std::string target = (scratch / "downloads").string();
    std::filesystem::create_directories(target);
    pickFiles({writeFile("source/notes.txt", "from the window")});
    ASSERT_TRUE(waitUntil([&] { return controller().currentCode().has_value(); }));

    auto receiver = std::make_shared<ReceiveTask>(*controller().currentCode(), target);
    PeerTask peer(receiver);

    ASSERT_TRUE(waitUntil([&] { return shown("transferScreen"); }));
    EXPECT_EQ(sendRows(), 0); // the list went to the receiver
    ASSERT_TRUE(waitUntil([&] { return controller().status() == KavrelTaskStatus::doneOnSuccess; }));
    ASSERT_TRUE(waitUntil([&] { return peer.result.has_value(); }));
    EXPECT_EQ(peer.result, TaskResult::success);
    EXPECT_EQ(readFile(std::filesystem::path(target) / "notes.txt"), "from the window");
}

class BackGuard : public WindowTest {
protected:
    bool dialogOpen() const { return property("cancelSendingDialog", "opened").toBool(); }
};

TEST_F(BackGuard, BackWhileSendingAsksAndNoKeepsTheTransfer)
{
    pickFiles({writeFile("a.txt", "alpha")});
    ASSERT_TRUE(waitUntil([&] { return controller().currentCode().has_value(); }));
    // Kept for comparison after the dialog: the same code afterwards shows that the transfer went
    // on and was not started anew.
    const QString code = sendCode();

    pressBack();
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(); }));
    EXPECT_EQ(property("cancelSendingDialog", "title").toString(), "Cancel Sending");
    EXPECT_EQ(property("cancelSendingDialog", "question").toString(),
              "Are you sure you want to cancel sending the file?");

    click("cancelSendingNo");
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(); }));
    EXPECT_TRUE(controller().isRunning());
    EXPECT_EQ(sendCode(), code);
    EXPECT_TRUE(shown("homeScreen"));
}

// Once the dialog has closed, the controller must already be back at init, with the code section
// gone and the receive panel shown again.
TEST_F(BackGuard, YesCancelsTheRunningTaskAndReturnsToIdle)
{
    pickFiles({writeFile("a.txt", "alpha")});
    ASSERT_TRUE(waitUntil([&] { return controller().currentCode().has_value(); }));

    pressBack();
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(); }));
    click("cancelSendingYes");

    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(); }));
    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
    EXPECT_FALSE(shown("codeSection"));
    EXPECT_TRUE(shown("receivePanel"));
}

TEST_F(BackGuard, BackWithoutATaskLeavesTheApplication)
{
    // Watches the engine's quit signal. It has to be emitted once by the time pressBack() returns,
    // and no question may be asked because no task is running.
    QSignalSpy leaving(engine.get(), &QQmlEngine::quit);
    pressBack();
    EXPECT_EQ(leaving.count(), 1);
    EXPECT_FALSE(dialogOpen());
}

} // namespace
} // namespace tessaport::test
