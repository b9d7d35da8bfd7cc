// Closing the window: at once without a transfer; over a running one it asks
// first, as the back action does, and only "Yes" cancels and closes.

#include "window_fixture.hpp"

namespace tessaport::test {
namespace {

class Closing : public WindowTest {
protected:
    // Holds the application-wide setting as it was before the test, for TearDown to put back.
    bool quitOnLastWindow = true;

    void prepare() override
    {
        // The test application outlives this window.
        quitOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
        // With the setting on, Qt would quit the application once a test closes its last window.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override
    {
        // The base class tears down first, so that the setting is still off while it does so.
        WindowTest::TearDown();
        QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
    }

    bool asking() const { return property("closeDuringTransferDialog", "opened").toBool(); }
    void startSending()
    {
        pickFiles({writeFile("a.txt", "alpha")});
        // Waits for the code, so that a close that follows meets a transfer already under way.
        ASSERT_TRUE(waitUntil([&] { return controller().currentCode().has_value(); }));
    }
};

TEST_F(Closing, WithoutATransferTheWindowClosesAtOnce)
{
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(asking());
}

TEST_F(Closing, OverARunningTransferNoKeepsTheWindowAndTheTransfer)
{
    startSending();
    // Kept for the comparison at the end: the same code shows that the first transfer is still
    // running and was not replaced by a new one.
    const QString code = sendCode();

    window->close();

    ASSERT_TRUE(waitUntil([&] { return asking(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(property("closeDuringTransferDialog", "question").toString(),
              "Are you sure you want to cancel sending the file?");
    click("cancelSendingNo");
    ASSERT_TRUE(waitUntil([&] { return !asking(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(controller().isRunning());
    EXPECT_EQ(sendCode(), code);
}

TEST_F(Closing, OverARunningTransferYesCancelsItAndCloses)
{
    startSending();

    window->close();
    ASSERT_TRUE(waitUntil([&] { return asking(); }));
    click("cancelSendingYes");

    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    // A hidden window alone would not prove the cancel, so the status is checked as well.
    EXPECT_EQ(controller().status(), KavrelTaskStatus::doneOnCancelled);
}

TEST_F(Closing, EscapeLeavesTheQuestionUnanswered)
{
    startSending();
    window->close();
    ASSERT_TRUE(waitUntil([&] { return asking(); }));
    // Escape works like "No": the question goes away, while the window and the transfer stay.
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !property("closeDuringTransferDialog", "visible").toBool(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(controller().isRunning());
}

} // namespace
} // namespace tessaport::test
