#pragma once

// Loads the real window (the module's Main.qml) for one test and drives it the way
// a person would: clicks at items' centres, key presses into the focus item.

#include "transfer/scratch_folder.hpp"
#include "ui/picker_override.hpp"
#include "ui/transfer_controller.hpp"
#include "ui/windowed_face.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Test messages show a QString as its text rather than its bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tessaport::test {

// Long enough for a real in-process transfer on a busy machine; only a limit.
inline constexpr int waitLimitMs = 60000;

inline bool waitUntil(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, waitLimitMs);
}

inline TransferController& controller()
{
    return TransferController::instance();
}

// Every object below `root` with this objectName, QML items and popups included.
inline void collectNamed(QObject* root, const QString& name, QList<QObject*>& found, QSet<QObject*>& visited)
{
    if (!root || visited.contains(root)) return;
    visited.insert(root);
    if (root->objectName() == name) found.append(root);
    for (QObject* child : root->children())
        collectNamed(child, name, found, visited);
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems())
            collectNamed(child, name, found, visited);
    }
}

// Keeps the core loop busy until released, so a test can look at the window
// before the task has reported anything.
class CoreHold {
public:
    CoreHold()
    {
        controller().core().post([state = state_] {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    ~CoreHold() { release(); }
    CoreHold(const CoreHold&) = delete;
    CoreHold& operator=(const CoreHold&) = delete;

    void release()
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Puts the window and the controller back to a fresh start between tests.
inline void resetController()
{
    controller().cancelTask();
    controller().reset();
    controller().sendList().clear();
    controller().setReceiveFolder("");
}

class WindowTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;

    void SetUp() override
    {
        resetController();
        PickerOverride::instance().deactivate();
        QGuiApplication::clipboard()->clear();
        QSettings().clear();
        prepare();
        openWindow();
    }

    void TearDown() override
    {
        resetController();
        engine.reset();
        PickerOverride::instance().deactivate();
    }

    // Runs before the window opens (settings, locale, platform).
    virtual void prepare() {}

    void openWindow()
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->load(QUrl(tessaport::mainWindowDocument));
        ASSERT_FALSE(engine->rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().front());
        ASSERT_NE(window, nullptr);
        window->show();
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    QObject* find(const QString& name) const
    {
        const QList<QObject*> found = findAll(name);
        return found.isEmpty() ? nullptr : found.front();
    }
    QList<QObject*> findAll(const QString& name) const
    {
        QList<QObject*> found;
        QSet<QObject*> visited;
        collectNamed(window, name, found, visited);
        collectNamed(window->contentItem(), name, found, visited);
        return found;
    }
    // The first of the items with this name that is on screen (a list may still
    // hold delegates on their way out).
    QQuickItem* item(const QString& name) const
    {
        QQuickItem* first = nullptr;
        for (QObject* object : findAll(name)) {
            auto* candidate = qobject_cast<QQuickItem*>(object);
            if (!candidate) continue;
            if (candidate->isVisible()) return candidate;
            if (!first) first = candidate;
        }
        return first;
    }

    QVariant property(const QString& name, const char* property) const
    {
        QObject* object = item(name) ? item(name) : find(name);
        return object ? object->property(property) : QVariant();
    }
    QString text(const QString& name) const { return property(name, "text").toString(); }
    static QRectF sceneRect(const QQuickItem* target)
    {
        return target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
    }
    // The objectName of the item holding the keyboard focus, or of its nearest named parent.
    QString focusName() const
    {
        for (QQuickItem* focused = window->activeFocusItem(); focused; focused = focused->parentItem()) {
            if (!focused->objectName().isEmpty()) return focused->objectName();
        }
        return QString();
    }
    // Shown on screen: visible itself and inside every parent.
    bool shown(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }

    void click(QQuickItem* target)
    {
        ASSERT_NE(target, nullptr);
        // A screen still sliding in moves its items, and layouts place them
        // when the window polishes: click where the item comes to rest.
        ASSERT_TRUE(waitUntil([&] { return !property("pageStack", "busy").toBool(); }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        ASSERT_TRUE(target->isVisible());
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void click(const QString& name) { click(item(name)); }

    void typeCode(const QString& digits)
    {
        click("codeField");
        for (QChar digit : digits)
            QTest::keyClick(window, digit.toLatin1());
    }

    void pressBack() { QTest::keyClick(window, Qt::Key_Back); }

    void pickFiles(const QStringList& paths)
    {
        PickerOverride::instance().answerFiles(paths);
        click("addFilesButton");
    }

    QString writeFile(const std::string& relative, const std::string& content)
    {
        return QString::fromStdString(scratch.write(relative, content).string());
    }

    template <typename ViewModel> ViewModel* viewModelOf(const QString& name) const
    {
        return qobject_cast<ViewModel*>(property(name, "viewModel").value<QObject*>());
    }

    QString sendCode() const { return text("sendCode"); }
    int sendRows() const { return static_cast<int>(controller().sendList().count()); }
    // The rows the list draws, not counting delegates on their way out.
    int visibleSendRows() const
    {
        int count = 0;
        for (QObject* row : findAll("sendRow")) {
            auto* rowItem = qobject_cast<QQuickItem*>(row);
            if (rowItem && rowItem->isVisible() && rowItem->parentItem()) ++count;
        }
        return count;
    }
};

} // namespace tessaport::test
