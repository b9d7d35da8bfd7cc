// "Add Files" in a real X window (run it under xvfb-run) opens a real picker,
// and the file chosen there lands in the send list:
//   native    the desktop's dialog through Qt's GTK platform theme (gtk3, from
//             qt6-gtk-platformtheme): a GTK window of its own appears; the
//             file's path is typed into its location field (Ctrl+L) and Return
//             opens it. Keys go through the X server (xdotool), as a person's.
//             The portal theme's dialog needs a session bus and a portal
//             service, which a bare Xvfb does not have.
//   fallback  no platform theme: Qt's own dialog inside the window; Escape
//             closes it unchanged; shown the file's folder, a click on the
//             file and one on Open put it in the send list.
// Xvfb has no window manager, so the dialog gets the keyboard focus by
// xdotool's windowfocus rather than by activation.
// Exit status 0 when the picker behaved.

#include "window_driver/window_driver.hpp"

#include "ui/transfer_controller.hpp"
#include "ui/ui_setup.hpp"
#include "ui/windowed_face.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <optional>

namespace {

using namespace tessaport;
using namespace tessaport::test;

constexpr int xdotoolLimitMs = 30000;
// Windows of this size or less are GTK's helpers, not the dialog.
constexpr int helperWindowSize = 8;

int failures = 0;

void check(bool holds, const char* what)
{
    std::printf("%s %s\n", holds ? "ok  " : "FAIL", what);
    std::fflush(stdout);
    if (!holds) ++failures;
}

// xdotool's output lines; a run that outlasts the limit is ended. The event
// loop keeps turning meanwhile: the dialog must see the keys while they come.
QStringList xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start("xdotool", arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, xdotoolLimitMs)) {
        std::fprintf(stderr, "xdotool %s did not finish\n", qPrintable(arguments.join(' ')));
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QStringList visibleXWindows()
{
    return xdotool({"search", "--onlyvisible", "--name", ".*"});
}

bool isHelperWindow(const QString& id)
{
    const QRegularExpression size("Geometry: (\\d+)x(\\d+)");
    const auto match = size.match(xdotool({"getwindowgeometry", id}).join(' '));
    return !match.hasMatch() || match.captured(1).toInt() <= helperWindowSize ||
        match.captured(2).toInt() <= helperWindowSize;
}

// Qt's own dialog is a popup (not an item) made by Qt Quick Dialogs; its item
// sits in the window's overlay.
QObject* ownDialogBelow(QQuickItem* item)
{
    for (QObject* object : {static_cast<QObject*>(item), item->parent()}) {
        if (object && object->inherits("QQuickFileDialogImpl")) return object;
    }
    for (QQuickItem* child : item->childItems()) {
        if (QObject* found = ownDialogBelow(child)) return found;
    }
    return nullptr;
}

QObject* ownDialog(QQuickWindow& window)
{
    return ownDialogBelow(window.contentItem());
}

bool ownDialogShown(QQuickWindow& window)
{
    QObject* dialog = ownDialog(window);
    return dialog && dialog->property("visible").toBool();
}

std::optional<std::string> onlySentPath()
{
    const SendList& list = TransferController::instance().sendList();
    if (list.count() != 1) return std::nullopt;
    return list.entryAt(0)->item.path;
}

void click(QQuickWindow& window, QQuickItem& item)
{
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier,
                      item.mapToScene({item.width() / 2, item.height() / 2}).toPoint());
}

void clickAddFiles(QQuickWindow& window)
{
    click(window, *requireItem(window, "addFilesButton"));
}

QQuickItem* buttonLabelled(QQuickItem* root, const QString& text)
{
    if (root->isVisible() && root->inherits("QQuickAbstractButton") && root->property("text").toString() == text) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = buttonLabelled(child, text)) return found;
    }
    return nullptr;
}

void checkNative(QQuickWindow& window, QObject& dialog, const QString& picked, const QStringList& before)
{
    QString opened;
    const bool found = QTest::qWaitFor(
        [&] {
            for (const QString& id : visibleXWindows()) {
                if (!before.contains(id) && !isHelperWindow(id)) opened = id;
            }
            return !opened.isEmpty();
        },
        driverWaitLimitMs);
    check(found, "the desktop's dialog opens as a window of its own");
    check(!ownDialogShown(window), "Qt's own dialog stays closed");
    if (opened.isEmpty()) return;

    // Ctrl+L opens GTK's location field; the X server keeps the keys in order.
    xdotool({"windowfocus", "--sync", opened});
    xdotool({"key", "ctrl+l"});
    xdotool({"type", "--delay", "20", picked});
    xdotool({"key", "Return"});
    check(QTest::qWaitFor([&] { return onlySentPath() == picked.toStdString(); }, driverWaitLimitMs),
          "the file typed there is the one entry of the send list");
    check(QTest::qWaitFor([&] { return !dialog.property("visible").toBool(); }, driverWaitLimitMs),
          "the dialog has closed");
}

void checkFallback(QQuickWindow& window, QObject& dialog, const QString& picked)
{
    check(QTest::qWaitFor([&] { return ownDialogShown(window); }, driverWaitLimitMs),
          "without a platform theme Qt's own dialog opens inside the window");
    QObject* own = ownDialog(window);
    if (!own) return;

    // Escape first: the dialog closes and nothing is added.
    QTest::keyClick(&window, Qt::Key_Escape);
    check(QTest::qWaitFor([&] { return !ownDialogShown(window); }, driverWaitLimitMs), "Escape closes it");
    check(TransferController::instance().sendList().count() == 0, "and adds nothing");

    // Opened again in the file's folder: a click on the file chooses it, and Open takes it.
    dialog.setProperty("currentFolder", QUrl::fromLocalFile(QFileInfo(picked).absolutePath()));
    clickAddFiles(window);
    check(QTest::qWaitFor([&] { return ownDialogShown(window); }, driverWaitLimitMs), "it opens again");
    QQuickItem* row = nullptr;
    check(QTest::qWaitFor(
              [&] {
                  row = findItem(window.contentItem(), "fileDialogDelegate0");
                  return row && row->property("fileName").toString() == "picked.txt";
              },
              driverWaitLimitMs),
          "in the file's folder");
    if (!row) return;
    click(window, *row);
    check(QTest::qWaitFor([&] { return own->property("selectedFile").toUrl() == QUrl::fromLocalFile(picked); },
                          driverWaitLimitMs),
          "a click chooses the file");
    QQuickItem* open = buttonLabelled(window.contentItem(), "Open");
    check(open && QTest::qWaitFor([&] { return open->isEnabled(); }, driverWaitLimitMs), "Open is enabled");
    if (!open) return;
    click(window, *open);
    check(QTest::qWaitFor([&] { return onlySentPath() == picked.toStdString(); }, driverWaitLimitMs),
          "Open puts the file in the send list");
    check(QTest::qWaitFor([&] { return !ownDialogShown(window); }, driverWaitLimitMs), "and closes it");
}

} // namespace

int main(int argc, char** argv)
{
    const bool native = argc > 1 && QByteArray(argv[1]) == "native";
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", (scratch.path() + "/config").toUtf8());
    // GTK's dialog opens on a folder, as it does for someone who chose one
    // before. On its first start it shows "Recent" instead, which Ctrl+L
    // leaves only after a while; keys that come sooner are lost.
    QDir(scratch.path()).mkpath("config/glib-2.0/settings");
    QFile gtkSettings(scratch.filePath("config/glib-2.0/settings/keyfile"));
    if (!gtkSettings.open(QIODevice::WriteOnly) ||
        gtkSettings.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n") < 0) {
        return 1;
    }
    gtkSettings.close();
    qputenv("GSETTINGS_BACKEND", "keyfile");
    // No desktop named either: Qt would pick that desktop's theme by itself.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("DESKTOP_SESSION");
    if (native) {
        qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
    } else {
        qunsetenv("QT_QPA_PLATFORMTHEME");
    }

    // The picked file alone in its folder, so nothing completes it to another name.
    QDir(scratch.path()).mkdir("pick");
    const QString picked = scratch.filePath("pick/picked.txt");
    QFile file(picked);
    if (!file.open(QIODevice::WriteOnly) || file.write("from the picker") < 0) return 1;
    file.close();

    prepareToolkit();
    QGuiApplication application(argc, argv);
    registerUiTypes();
    QQmlApplicationEngine engine;
    QQuickWindow* window = openMainWindow(engine);
    if (!window || !QTest::qWaitForWindowExposed(window)) return 1;
    waitForPages(*window);

    const QStringList before = visibleXWindows();
    clickAddFiles(*window);
    QObject* dialog = window->findChild<QObject*>("fileDialog");
    check(dialog && QTest::qWaitFor([&] { return dialog->property("visible").toBool(); }, driverWaitLimitMs),
          "Add Files opens the file dialog");
    if (dialog) {
        if (native) {
            checkNative(*window, *dialog, picked, before);
        } else {
            checkFallback(*window, *dialog, picked);
        }
    }

    TransferController::instance().shutDown();
    return failures == 0 ? 0 : 1;
}
