// Takes the home screen's pictures for the documentation: idle, with a code
// shown, and receiving. Run it on a real display server, for example
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/ui_screenshots docs/screenshots

#include "ui/picker_override.hpp"
#include "ui/transfer_controller.hpp"
#include "ui/ui_setup.hpp"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using tessaport::TransferController;

constexpr int waitLimitMs = 30000;

QQuickItem* findItem(QObject* root, const QString& name)
{
    if (!root) return nullptr;
    if (root->objectName() == name) {
        if (auto* item = qobject_cast<QQuickItem*>(root); item && item->isVisible()) return item;
    }
    QObjectList children = root->children();
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems()) {
            if (!children.contains(child)) children.append(child);
        }
    }
    for (QObject* child : children) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

void click(QQuickWindow& window, const QString& name)
{
    QQuickTest::qWaitForPolish(&window);
    QQuickItem* target = findItem(window.contentItem(), name);
    if (!target) {
        std::fprintf(stderr, "no item %s\n", qPrintable(name));
        std::exit(1);
    }
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier,
                      target->mapToScene({target->width() / 2, target->height() / 2}).toPoint());
}

// Lets the window draw its current state; the scene is busy animating bars.
void settle()
{
    QTest::qWait(600);
}

bool save(QQuickWindow& window, const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    const bool saved = window.grabWindow().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s output_folder\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", (scratch.path() + "/config").toUtf8());
    qputenv("TMPDIR", scratch.path().toUtf8());

    tessaport::prepareToolkit();
    QGuiApplication application(argc, argv);
    tessaport::registerUiTypes();
    TransferController& controller = TransferController::instance();

    QQmlApplicationEngine engine;
    engine.load(QUrl("qrc:/qml/Main.qml"));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return 1;
    window->resize(400, 600);
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) return 1;
    settle();
    bool saved = save(*window, folder, "home_idle.png");

    for (const auto& [name, size] : {std::pair{"holiday-photos.zip", 3 * 1024 * 1024}, {"notes.txt", 2048}}) {
        QFile file(scratch.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(size, 'x'));
    }
    tessaport::PickerOverride::instance().answerFiles(
        {scratch.filePath("holiday-photos.zip"), scratch.filePath("notes.txt")});
    click(*window, "addFilesButton");
    QTest::qWaitFor([&] { return controller.currentCode().has_value(); }, waitLimitMs);
    settle();
    saved = save(*window, folder, "home_code_shown.png") && saved;
    click(*window, "sendCancelButton");

    // Hold the core loop so the receive stays at its connecting step while drawn.
    struct Hold {
        std::mutex mutex;
        std::condition_variable released;
        bool done = false;
    };
    auto hold = std::make_shared<Hold>();
    controller.core().post([hold] {
        std::unique_lock lock(hold->mutex);
        hold->released.wait(lock, [&] { return hold->done; });
    });
    click(*window, "codeField");
    for (char digit : std::string("482913")) QTest::keyClick(window, digit);
    settle();
    saved = save(*window, folder, "home_receiving.png") && saved;
    {
        std::lock_guard lock(hold->mutex);
        hold->done = true;
    }
    hold->released.notify_all();

    controller.cancelTask();
    controller.reset();
    controller.shutDown();
    return saved ? 0 : 1;
}
