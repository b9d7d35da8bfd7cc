// The send panel of the real window: picking items, the code, Cancel, Retry,
// the send list below it, and the panel's width rule.

#include "window_fixture.hpp"

#include "ui/home_view_model.hpp"

#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QStandardPaths>

namespace tessaport::test {
namespace {

// A code is exactly six digits. The placeholder "------" also has six characters, so the digit
// check is what tells a real code from it.
bool isCode(const QString& text)
{
    if (text.size() != 6) return false;
    for (QChar c : text) {
        if (!c.isDigit()) return false;
    }
    return true;
}

class SendPanel : public WindowTest {
protected:
    // Picks files and waits until the code is shown.
    QString pickAndWaitForCode(const QStringList& paths)
    {
        pickFiles(paths);
        // The function returns a value, so a fatal ASSERT cannot be used here. After a timeout the
        // failure is recorded and the caller goes on with whatever text is shown.
        EXPECT_TRUE(waitUntil([&] { return isCode(sendCode()); }));
        return sendCode();
    }
};

TEST_F(SendPanel, PickingFilesShowsPreparingThenTheCodeWaitingForTheReceiver)
{
    // The hold keeps the code back while the checks below run. Without it the digits could arrive
    // first, and the placeholder and "Preparing" would be missed. It has to be released before the
    // wait for the code.
    CoreHold hold;
    pickFiles({writeFile("a.txt", "alpha"), writeFile("b.txt", "beta")});

    // The task has started but the code has not come back yet.
    EXPECT_TRUE(shown("codeSection"));
    EXPECT_EQ(sendCode(), "------");
    EXPECT_EQ(text("sendStatusText"), "Preparing");
    EXPECT_TRUE(shown("sendCancelButton"));
    EXPECT_TRUE(property("sendProgress", "indeterminate").toBool());

    hold.release();
    ASSERT_TRUE(waitUntil([&] { return isCode(sendCode()); }));
    EXPECT_EQ(text("sendStatusText"), "Waiting for receiver");
    EXPECT_EQ(controller().currentCode(), sendCode().toStdString());
    EXPECT_EQ(visibleSendRows(), 2);
    EXPECT_EQ(PickerOverride::instance().filePicks(), 1);
}

TEST_F(SendPanel, WithoutAServerTheCodeComesWithAQrCodeOfTheWebPageThatAPhoneReads)
{
    const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
    // A missing decoder fails the test, so it cannot pass unnoticed on a machine that never read
    // the QR code. A missing network interface further down only skips.
    ASSERT_FALSE(zbarimg.isEmpty()) << "zbarimg is missing: install zbar-tools (scripts/install-deps)";
    // A sender that serves its own rendezvous, as the window does without a server.
    controller().setRendezvous({.endpointFolder = scratch / "endpoints"});
    // Declared right after the setting it undoes, so the default rendezvous comes back on every
    // way out of the test, including the early returns of ASSERT and GTEST_SKIP.
    const struct Restore {
        ~Restore() { controller().setRendezvous({}); }
    } restore;

    const QString code = pickAndWaitForCode({writeFile("a.txt", "alpha")});
    const auto page = controller().currentWebPageAddress();
    if (!page) {
        GTEST_SKIP() << "no interface besides loopback";
    }
    // The address ends in "/#" and the code, so it is compared only after the code is known. With
    // code 123456 the page must end in "/#123456".
    EXPECT_TRUE(page->ends_with("/#" + code.toStdString())) << *page;
    ASSERT_TRUE(waitUntil([&] { return shown("sendQrCode"); }));
    // An item can be visible while its layout is still pending. Waiting for the polish step gives
    // it its final place before the window is grabbed.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    // Read back as drawn on the screen.
    const QImage screen = window->grabWindow();
    const QRectF area = sceneRect(item("sendQrCode"));
    // The scene rectangle is in logical units but the grabbed image is in device pixels. At a
    // ratio of 2, an item at (10, 20) sized 100 by 100 is cut out at (20, 40) sized 200 by 200.
    // toAlignedRect rounds outwards, so no edge of the code is lost.
    const qreal ratio = screen.devicePixelRatio();
    const QString file = QString::fromStdString((scratch / "qr.png").string());
    ASSERT_TRUE(screen.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect()).save(file));
    QProcess decoder;
    // With --raw the tool prints only the decoded text, without the symbol type in front. The line
    // end it adds is trimmed before the comparison.
    decoder.start(zbarimg, {"--raw", "-q", "--nodbus", file});
    ASSERT_TRUE(decoder.waitForFinished(30000));
    EXPECT_EQ(decoder.readAllStandardOutput().trimmed().toStdString(), *page);

    click("sendCancelButton");
    EXPECT_FALSE(shown("sendQrCode"));
    // Hiding the item is not enough: its rows must be gone too, so that a cancelled transfer
    // leaves no old QR code behind.
    EXPECT_TRUE(property("sendQrCode", "rows").toStringList().isEmpty());
}

TEST_F(SendPanel, AThirdFileJoinsTheSameTransferAndKeepsTheCode)
{
    const QString code = pickAndWaitForCode({writeFile("a.txt", "alpha"), writeFile("b.txt", "beta")});
    // The spy starts after the first code is shown, so it counts only runs that end because of the
    // third file.
    QSignalSpy runs(&controller(), &TransferController::runEnded);

    pickFiles({writeFile("c.txt", "gamma")});

    // The status is checked without a wait, so the running task must already be updated when
    // pickFiles returns. The new row may follow later.
    EXPECT_EQ(controller().status(), KavrelTaskStatus::runOnUpdatedKey);
    ASSERT_TRUE(waitUntil([&] { return visibleSendRows() == 3; }));
    EXPECT_EQ(sendCode(), code);
    EXPECT_EQ(text("sendStatusText"), "Waiting for receiver");
    EXPECT_EQ(runs.count(), 0); // no task was replaced
}

TEST_F(SendPanel, CancelReturnsToTheIdleLook)
{
    pickAndWaitForCode({writeFile("a.txt", "alpha")});
    EXPECT_FALSE(shown("receivePanel")); // hidden while the send waits

    click("sendCancelButton");

    // Nothing waits between the click and these checks: the status, the mode and the list must be
    // back to idle once click returns.
    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
    EXPECT_EQ(controller().mode(), KavrelTaskMode::none);
    EXPECT_FALSE(shown("codeSection"));
    EXPECT_TRUE(shown("addFilesButton"));
    EXPECT_TRUE(shown("addFolderButton"));
    EXPECT_FALSE(shown("sendList"));
    EXPECT_EQ(sendRows(), 0);
    EXPECT_TRUE(shown("receivePanel"));
}

TEST_F(SendPanel, AFailedSendShowsTheOutcomeWithRetryAndCancel)
{
    // This path is never written, so the run has nothing to send and fails before it gets a code.
    const QString missing = QString::fromStdString((scratch / "gone.txt").string());
    pickFiles({missing});

    ASSERT_TRUE(waitUntil([&] { return controller().status() == KavrelTaskStatus::doneOnFailed; }));
    EXPECT_EQ(sendCode(), "------"); // it failed before any code
    EXPECT_EQ(text("sendStatusText"), "Failed to send file.");
    EXPECT_TRUE(shown("retryButton"));
    EXPECT_TRUE(shown("failedCancelButton"));
    EXPECT_FALSE(shown("sendCancelButton"));
    // A failed run leaves a full, still bar: no longer indeterminate, and at 100 instead of where
    // the work stopped.
    EXPECT_FALSE(property("sendProgress", "indeterminate").toBool());
    EXPECT_EQ(property("sendProgress", "value").toDouble(), 100.0);

    // Retry starts a new task with the same list; Cancel goes back to idle.
    QSignalSpy runs(&controller(), &TransferController::runEnded);
    // The file is still missing, so without the hold the retry could fail again before its running
    // status is seen. The spy was made after the first failure, so a count of 1 is the end of the
    // retry.
    CoreHold hold;
    click("retryButton");
    EXPECT_EQ(controller().status(), KavrelTaskStatus::run);
    EXPECT_EQ(sendCode(), "------");
    hold.release();
    ASSERT_TRUE(waitUntil([&] { return runs.count() == 1; }));
    EXPECT_EQ(controller().status(), KavrelTaskStatus::doneOnFailed);
    click("failedCancelButton");
    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
    EXPECT_FALSE(shown("codeSection"));
}

TEST_F(SendPanel, RemovingRowsKeepsTheCodeUntilTheLastOneGoes)
{
    const QString code =
        pickAndWaitForCode({writeFile("a.txt", "alpha"), writeFile("b.txt", "beta"), writeFile("c.txt", "gamma")});
    ASSERT_TRUE(waitUntil([&] { return visibleSendRows() == 3; }));

    // The click lands on the first row: a.txt goes and b.txt moves up to index 0.
    click("removeButton");
    ASSERT_TRUE(waitUntil([&] { return visibleSendRows() == 2; }));
    EXPECT_EQ(sendCode(), code);
    EXPECT_EQ(controller().sendList().entryAt(0)->item.name, "b.txt");

    click("removeButton");
    ASSERT_TRUE(waitUntil([&] { return visibleSendRows() == 1; }));
    EXPECT_EQ(sendCode(), code);
    // Removing the last row acts like Cancel: the status is back to init and both the list and the
    // code are hidden.
    click("removeButton");
    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
    EXPECT_FALSE(shown("sendList"));
    EXPECT_FALSE(shown("codeSection"));
}

TEST_F(SendPanel, ClearAllShowsOnlyWithFilesAndEmptiesEverything)
{
    EXPECT_FALSE(shown("clearAllButton"));
    pickAndWaitForCode({writeFile("a.txt", "alpha")});
    ASSERT_TRUE(shown("clearAllButton"));
    EXPECT_EQ(text("clearAllButton"), "clear all");

    click("clearAllButton");

    EXPECT_EQ(controller().mode(), KavrelTaskMode::none);
    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
    EXPECT_EQ(sendRows(), 0);
    EXPECT_FALSE(shown("clearAllButton"));
}

TEST_F(SendPanel, AFolderIsOneRowWithItsSummedSize)
{
    // The files lie at different depths with 3 and 5 bytes, so "8 B" appears only if the nested
    // folder is counted too.
    scratch.write("photos/a.bin", "abc");
    scratch.write("photos/trip/b.bin", "defgh");
    // The picker's answer must be set before the click that asks for it.
    PickerOverride::instance().answerFolder(QString::fromStdString((scratch / "photos").string()));

    click("addFolderButton");

    ASSERT_TRUE(waitUntil([&] { return visibleSendRows() == 1; }));
    const auto entry = controller().sendList().entryAt(0);
    EXPECT_EQ(entry->type, KavrelFileType::directory);
    EXPECT_EQ(entry->item.name, "photos");
    EXPECT_EQ(text("rowSize"), "8 B");
    EXPECT_EQ(property("sendRow", "extText").toString(), "D");
}

TEST_F(SendPanel, ACancelledPickerAddsNothing)
{
    // An empty list stands for a dialog closed without a choice. No task may start from it.
    pickFiles({});
    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
    EXPECT_FALSE(shown("codeSection"));
}

TEST_F(SendPanel, TheOnScreenKeyboardHidesTheActionsAtOnceAndBringsThemBackAfterItSettles)
{
    pickAndWaitForCode({writeFile("a.txt", "alpha")});
    auto* panelModel = viewModelOf<HomeViewModel>("homeScreen")->sendPanel();

    // The view model is told about the keyboard directly, so the test needs no real on-screen
    // keyboard.
    panelModel->setKeyboardVisible(true);
    QTest::qWait(0);
    ASSERT_TRUE(waitUntil([&] { return !shown("codeSection"); }));
    EXPECT_FALSE(shown("addFilesButton"));

    panelModel->setKeyboardVisible(false);
    // This must follow the call at once. Showing the actions again is delayed while hiding them is
    // not, and a wait here would let the delay run out.
    EXPECT_FALSE(shown("codeSection")); // not yet: the hide has to settle
    ASSERT_TRUE(waitUntil([&] { return shown("codeSection"); }));
    EXPECT_TRUE(shown("addFilesButton"));
}

TEST_F(SendPanel, OffersANewClipboardTextOnceAndSendsItWhenAccepted)
{
    QGuiApplication::clipboard()->setText("meet at noon");
    resetController(); // any status change looks at the clipboard again
    ASSERT_TRUE(waitUntil([&] { return shown("suggestionChip"); }));
    EXPECT_EQ(viewModelOf<HomeViewModel>("homeScreen")->sendPanel()->suggestionText(), "Send : meet at noon");

    click("suggestionChip");

    EXPECT_EQ(controller().mode(), KavrelTaskMode::sendText);
    EXPECT_FALSE(shown("suggestionChip"));
    ASSERT_TRUE(waitUntil([&] { return isCode(sendCode()); }));
    ASSERT_EQ(sendRows(), 1);
    EXPECT_EQ(controller().sendList().entryAt(0)->text, "meet at noon");
    EXPECT_FALSE(shown("rowName")); // a text is drawn as its text, not as a file row

    // The same text is not offered again, not even by a new window.
    resetController();
    // The old window is destroyed before the new one opens. The reset after that makes the new
    // window look at the clipboard, and the short wait gives a wrongly offered chip time to
    // appear; an immediate check would prove nothing.
    engine.reset();
    openWindow();
    resetController();
    QTest::qWait(50);
    EXPECT_FALSE(shown("suggestionChip"));
}

TEST_F(SendPanel, TheSuggestionIsHiddenWhileFilesAreSentAndOneAcceptedPerHomeScreen)
{
    pickAndWaitForCode({writeFile("a.txt", "alpha")});
    QGuiApplication::clipboard()->setText("copied while sending");
    pickFiles({writeFile("b.txt", "beta")}); // a status change looks at the clipboard
    QTest::qWait(50);
    EXPECT_FALSE(shown("suggestionChip"));

    click("sendCancelButton");
    // The text copied during the send was held back, not dropped: the chip appears after Cancel
    // without a new copy.
    ASSERT_TRUE(waitUntil([&] { return shown("suggestionChip"); }));
    click("suggestionChip");
    // The accepted text is now being sent, which alone would hide the chip. Cancelling it leaves
    // the used-up suggestion as the reason for the missing chip below.
    click("sendCancelButton");

    // This panel has had its suggestion; a newer text waits for a new home screen.
    QGuiApplication::clipboard()->setText("a newer text");
    resetController();
    QTest::qWait(50);
    EXPECT_FALSE(shown("suggestionChip"));
}

TEST_F(SendPanel, ASharedTextReplacesFilesWaitingToBeSent)
{
    pickAndWaitForCode({writeFile("a.txt", "alpha"), writeFile("b.txt", "beta")});
    // Created before the text is shared, so the one run it counts is the replaced file task.
    QSignalSpy runs(&controller(), &TransferController::runEnded);

    viewModelOf<HomeViewModel>("homeScreen")->onSharedText("shared words");

    EXPECT_EQ(controller().mode(), KavrelTaskMode::sendText);
    ASSERT_EQ(sendRows(), 1);
    EXPECT_EQ(controller().sendList().entryAt(0)->type, KavrelFileType::text);
    ASSERT_TRUE(waitUntil([&] { return runs.count() == 1; })); // the file task ended, cancelled
    ASSERT_TRUE(waitUntil([&] { return isCode(sendCode()); }));
    // Checked again after the old task has ended, because its late end must not reset the mode of
    // the text transfer that took its place.
    EXPECT_EQ(controller().mode(), KavrelTaskMode::sendText);
}

// The add actions stand side by side only when the panel is wider than 270.
class SendPanelWidth : public WindowTest, public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(SendPanelWidth, ArrangesTheAddActions)
{
    const auto [width, sideBySide] = GetParam();
    // The panel is built in the window's own engine from inline QML, with the tested width put in
    // place of %1. The URL only gives the text a base address, as no such file is read.
    QQmlComponent component(engine.get());
    component.setData(QString(R"(
        import QtQuick
        import Tessaport
        import "qrc:/qt/qml/Tessaport"
        Item {
            width: 400; height: 400
            HomeViewModel { id: home }
            SendPanel { objectName: "panelUnderTest"; width: %1; viewModel: home.sendPanel }
        })")
                          .arg(width)
                          .toUtf8(),
                      QUrl("qrc:/test/width.qml"));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    auto* host = qobject_cast<QQuickItem*>(root.get());
    // This sets the visual parent only, so that the panel belongs to a scene. The unique_ptr still
    // owns it and deletes it at the end of the test, before the window goes.
    host->setParentItem(window->contentItem());

    QList<QObject*> files, folders;
    QSet<QObject*> visited;
    // The search starts at the new root, since the window's home screen has buttons with the same
    // names. The visited set is emptied in between so that the second search covers the whole tree
    // again.
    collectNamed(root.get(), "addFilesButton", files, visited);
    visited.clear();
    collectNamed(root.get(), "addFolderButton", folders, visited);
    ASSERT_EQ(files.size(), 1);
    ASSERT_EQ(folders.size(), 1);
    auto* filesButton = qobject_cast<QQuickItem*>(files.front());
    auto* folderButton = qobject_cast<QQuickItem*>(folders.front());
    // Scene coordinates make the two positions comparable even if the buttons have different
    // parents.
    const QPointF filesAt = filesButton->mapToScene({0, 0});
    const QPointF folderAt = folderButton->mapToScene({0, 0});
    if (sideBySide) {
        EXPECT_EQ(filesAt.y(), folderAt.y());
        EXPECT_LT(filesAt.x(), folderAt.x());
    } else {
        EXPECT_EQ(filesAt.x(), folderAt.x());
        EXPECT_LT(filesAt.y(), folderAt.y());
    }
}

// The widths lie on both sides of the 270 limit: 260 must stack the buttons, 300 must put them in
// a row.
INSTANTIATE_TEST_SUITE_P(Widths, SendPanelWidth, ::testing::Values(std::pair{260, false}, std::pair{300, true}),
                         [](const auto& info) { return "Width" + std::to_string(info.param.first); });

} // namespace
} // namespace tessaport::test
