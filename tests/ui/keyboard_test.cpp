// The window from the keyboard: the code field is ready for typing on the home
// screen and again after a wrong code, Tab walks the controls in reading order,
// and Escape closes a dialog without answering it.

#include "window_fixture.hpp"

#include <algorithm>

namespace tessaport::test {
namespace {

class Keyboard : public WindowTest {
protected:
    // The names Tab (or Backtab) visits, from the focus item until it comes back.
    QStringList tabCycle(Qt::Key key)
    {
        const QString start = focusName();
        QStringList visited;
        for (int step = 0; step < 20; ++step) {
            QTest::keyClick(window, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            if (focusName() == start) return visited;
            visited.append(focusName());
        }
        ADD_FAILURE() << "Tab never came back to " << start.toStdString();
        return visited;
    }
};

TEST_F(Keyboard, TheHomeScreenOpensReadyToTypeACode)
{
    ASSERT_TRUE(waitUntil([&] { return focusName() == "codeInput"; }));
    QTest::keyClick(window, Qt::Key_4);
    QTest::keyClick(window, Qt::Key_2);
    EXPECT_EQ(property("codeField", "text").toString(), "42");
}

TEST_F(Keyboard, AWrongCodeLeavesTheFieldReadyForTheNextTry)
{
    typeCode("000000");
    ASSERT_TRUE(waitUntil([&] { return controller().currentError() == TaskError::wrongKey; }));
    ASSERT_TRUE(waitUntil([&] { return focusName() == "codeInput"; }));

    QTest::keyClick(window, Qt::Key_7);
    EXPECT_EQ(property("codeField", "text").toString(), "7");
}

TEST_F(Keyboard, TabWalksTheControlsTopToBottomAndBacktabWalksBack)
{
    pickFiles({writeFile("a.txt", "alpha"), writeFile("b.txt", "beta")});
    ASSERT_TRUE(waitUntil([&] { return controller().currentCode().has_value() && visibleSendRows() == 2; }));
    item("sendCancelButton")->forceActiveFocus();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    const QStringList forward = tabCycle(Qt::Key_Tab);
    ASSERT_FALSE(forward.isEmpty());
    for (const QString& expected : {QString("addFilesButton"), QString("addFolderButton"), QString("clearAllButton")}) {
        EXPECT_TRUE(forward.contains(expected))
            << expected.toStdString() << " not in " << forward.join(", ").toStdString();
    }
    // The walk wraps once, from the bottom of the window to its top.
    int wraps = 0;
    QQuickItem* previous = item("sendCancelButton");
    for (const QString& name : forward) {
        QQuickItem* next = item(name);
        ASSERT_NE(next, nullptr) << name.toStdString();
        if (sceneRect(next).top() < sceneRect(previous).top() - 1) ++wraps;
        previous = next;
    }
    EXPECT_LE(wraps, 1) << forward.join(", ").toStdString();

    QStringList backward = tabCycle(Qt::Key_Backtab);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);
}

TEST_F(Keyboard, EscapeClosesTheCancelQuestionAndTheTransferGoesOn)
{
    pickFiles({writeFile("a.txt", "alpha")});
    ASSERT_TRUE(waitUntil([&] { return controller().currentCode().has_value(); }));
    pressBack();
    ASSERT_TRUE(waitUntil([&] { return property("cancelSendingDialog", "opened").toBool(); }));

    QTest::keyClick(window, Qt::Key_Escape);

    ASSERT_TRUE(waitUntil([&] { return !property("cancelSendingDialog", "visible").toBool(); }));
    EXPECT_TRUE(controller().isRunning());
    EXPECT_TRUE(shown("codeSection"));
}

} // namespace
} // namespace tessaport::test
