// "Add Files" in a real X window (run it under xvfb-run) opens a real picker:
//   native    the desktop's dialog through the platform theme named by
//             QT_QPA_PLATFORMTHEME (gtk3): a window of its own appears; a path
//             typed into it lands in the send list;
//   fallback  no platform theme: Qt's own dialog inside the window; Escape
//             closes it.
// Exit status 0 when the picker behaved.

#include "window_driver/window_driver.hpp"

#include "ui/transfer_controller.hpp"
#include "ui/ui_setup.hpp"
#include "ui/windowed_face.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace tessaport;
using namespace tessaport::test;

int failures = 0;

void check(bool holds, const char* what)
{
    std::printf("%s %s\n", holds ? "ok  " : "FAIL", what);
    std::fflush(stdout);
    if (!holds) ++failures;
}

QStringList xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start("xdotool", arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QStringList visibleXWindows()
{
    return xdotool({"search", "--onlyvisible", "--name", ".*"});
}

// Qt's own dialog is an item inside the window.
bool ownDialogShown(QObject* root)
{
    if (!root) return false;
    if (auto* item = qobject_cast<QQuickItem*>(root); item && item->isVisible() &&
        QByteArray(item->metaObject()->className()).contains("FileDialogImpl")) {
        return true;
    }
    QObjectList children = root->children();
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems()) children.append(child);
    }
    for (QObject* child : children) {
        if (ownDialogShown(child)) return true;
    }
    return false;
}

QObject* fileDialog(QQuickWindow& window)
{
    QObject* found = window.findChild<QObject*>("fileDialog");
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    const bool native = argc > 1 && QByteArray(argv[1]) == "native";
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", (scratch.path() + "/config").toUtf8());
    if (!native) qputenv("QT_QPA_PLATFORMTHEME", "none");

    prepareToolkit();
    QGuiApplication application(argc, argv);
    registerUiTypes();
    QQmlApplicationEngine engine;
    QQuickWindow* window = openMainWindow(engine);
    if (!window || !QTest::qWaitForWindowExposed(window)) return 1;
    waitForPages(*window);

    const QString picked = scratch.filePath("picked.txt");
    QFile file(picked);
    file.open(QIODevice::WriteOnly);
    file.write("from the picker");
    file.close();

    const QStringList before = visibleXWindows();
    QQuickItem* add = requireItem(*window, "addFilesButton");
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      add->mapToScene({add->width() / 2, add->height() / 2}).toPoint());
    QObject* dialog = fileDialog(*window);
    check(dialog && QTest::qWaitFor([&] { return dialog->property("visible").toBool(); }, driverWaitLimitMs),
          "Add Files opens the file dialog");

    if (native) {
        QString opened;
        QTest::qWaitFor([&] {
            for (const QString& id : visibleXWindows()) {
                if (!before.contains(id)) opened = id;
            }
            return !opened.isEmpty();
        }, driverWaitLimitMs);
        check(!opened.isEmpty(), "the desktop's dialog opens as a window of its own");
        check(!ownDialogShown(window->contentItem()), "Qt's own dialog stays closed");
        if (!opened.isEmpty()) {
            // Typing a path: GTK's location entry opens on the first character.
            QTest::qWait(500);
            xdotool({"windowactivate", "--sync", opened});
            xdotool({"key", "--window", opened, "ctrl+l"});
            xdotool({"type", "--window", opened, "--delay", "20", picked});
            xdotool({"key", "--window", opened, "Return"});
            check(QTest::qWaitFor([&] { return TransferController::instance().sendList().count() == 1; },
                                  driverWaitLimitMs),
                  "the path chosen there is in the send list");
        }
    } else {
        check(QTest::qWaitFor([&] { return ownDialogShown(window->contentItem()); }, driverWaitLimitMs),
              "without a platform theme Qt's own dialog opens inside the window");
        QTest::qWait(300);
        QTest::keyClick(window, Qt::Key_Escape);
        check(QTest::qWaitFor([&] { return !ownDialogShown(window->contentItem()); }, driverWaitLimitMs),
              "Escape closes it");
    }
    check(QTest::qWaitFor([&] { return !dialog || !dialog->property("visible").toBool(); }, driverWaitLimitMs),
          "the dialog has closed");

    TransferController::instance().shutDown();
    return failures == 0 ? 0 : 1;
}
