// Takes the window's pictures for the documentation: the home screen idle,
// with a code shown and receiving; the transfer screen running, done and with
// a received text; a failed transfer, the cancel question, the dark theme and
// Arabic (right to left, with Qt's own file dialog). Run it on a real display
// server with the toolkit's translations (qt6-translations-l10n), for example
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/ui_screenshots docs/screenshots

#include "ui/scripted_task.hpp"
#include "window_driver/window_driver.hpp"

#include "ui/picker_override.hpp"
#include "ui/transfer_controller.hpp"
#include "ui/ui_setup.hpp"
#include "ui/windowed_face.hpp"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <boost/asio/post.hpp>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using tessaport::TransferController;
using tessaport::test::findItem;
using tessaport::test::require;
using tessaport::test::ScriptedTask;
using tessaport::test::waitForPages;

// Finds the item by name on each call, so no pointer is kept between steps. The polish wait comes
// first because layouts place items when the window polishes, and the click point is taken from
// the item's position. A missing item ends the program with status 1.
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
    // A fixed wait is used because running animations give no moment of rest to wait for. qWait
    // keeps handling events, so queued signals and redraws are processed meanwhile.
    QTest::qWait(600);
}

// Replaces any earlier content, and the file is closed on return. Handing the content back lets a
// caller announce its size in bytes, which for Arabic text in UTF-8 is more than the number of
// letters.
QByteArray writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return content;
}

// A small picture, so that its row shows a thumbnail.
qint64 writePicture(const QString& path)
{
    QImage picture(256, 256, QImage::Format_RGB32);
    QPainter painter(&picture);
    // The gradient runs over the picture's full height of 256, so the stop at 0.6 falls at about
    // row 154.
    QLinearGradient sky(0, 0, 0, 256);
    sky.setColorAt(0, QColor(0x21, 0x96, 0xF3));
    sky.setColorAt(0.6, QColor(0xFF, 0xE0, 0xA0));
    sky.setColorAt(1, QColor(0xE8, 0xC0, 0x80));
    painter.fillRect(picture.rect(), sky);
    painter.end();
    picture.save(path, "PNG");
    // The size is read from disk after saving, so the item list can announce the real length of
    // the PNG.
    return QFileInfo(path).size();
}

// Keeps the pointer off the rows so none is drawn hovered.
void parkPointer(QQuickWindow& window)
{
    // In a window of 400 by 600 this is the point 200, 450.
    QTest::mouseMove(&window, QPoint(window.width() / 2, window.height() * 3 / 4));
}

// Runs a scripted task as the window's transfer and waits for its screen.
std::shared_ptr<ScriptedTask> runScripted(TransferController& controller, QQuickWindow& window,
                                          tessaport::KavrelTaskMode mode, std::vector<ScriptedTask::Report> reports)
{
    // The caller keeps a share of the task so that it can send more reports and end the run later.
    // Returning from here means the transfer screen exists and the page wait is over, not that
    // each report has reached the controller.
    auto task = std::make_shared<ScriptedTask>(mode, std::move(reports));
    controller.runTask(task);
    require([&] { return findItem(window.contentItem(), "transferScreen") != nullptr; }, "the transfer screen");
    waitForPages(window);
    return task;
}

void report(TransferController& controller, const std::shared_ptr<ScriptedTask>& task, ScriptedTask::Report next)
{
    // The report runs on the core loop, and the function holds its own copies of the task and
    // report because this call returns before it has run. A caller that needs the effect must wait
    // for it, as the wait for four completed items does.
    controller.core().post([task, next] { next(*task); });
}

void endScripted(TransferController& controller, const std::shared_ptr<ScriptedTask>& task,
                 tessaport::TaskResult result = tessaport::TaskResult::success,
                 std::optional<tessaport::TaskError> error = std::nullopt)
{
    bool ended = false;
    // Connected before the end is posted, so the signal cannot be missed. With the controller as
    // context the slot runs in the controller's thread. The single shot matters because the slot
    // writes to a local variable: a connection left in place would write to it again when a later
    // run ends.
    QObject::connect(
        &controller, &TransferController::runEnded, &controller, [&ended] { ended = true; }, Qt::SingleShotConnection);
    controller.core().post([task, result, error] { task->end(result, error); });
    require([&] { return ended; }, "the end of the transfer");
}

// A fresh window, for a theme or a language read when the window is made.
QQuickWindow* openWindow(std::unique_ptr<QQmlApplicationEngine>& engine)
{
    // Assigning the new engine destroys the previous one together with its window, so pointers to
    // the old window or its items are invalid from here on. Callers must replace theirs with the
    // returned one.
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->load(QUrl(tessaport::mainWindowDocument));
    // value(0) gives null for an empty list, so a document that failed to load ends at the check
    // below instead of reading past the list.
    auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().value(0));
    if (!window) std::exit(1);
    // Sized before it is shown, so that each window starts from the same dimensions.
    window->resize(400, 600);
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) std::exit(1);
    settle();
    return window;
}

bool save(QQuickWindow& window, const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    // The image format follows from the .png ending of the name. Saving creates no folder, so the
    // output folder has to exist already.
    const bool saved = window.grabWindow().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

// The scenes share one controller, one scratch folder and one clipboard, so their order matters:
// each has to leave its transfer or dialog before the next begins. The exit status is 0 when all
// pictures were saved, 1 when one was not or a step failed, and 2 without an output folder.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s output_folder\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // The window's own look, and Qt's own file dialog, whatever the desktop.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("XDG_CURRENT_DESKTOP");
    // Declared before the application and the engine, so it is destroyed after them and the folder
    // outlasts whatever they keep in it. The variables below are set before the application
    // exists, so settings and temporary files go there from the start.
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", (scratch.path() + "/config").toUtf8());
    qputenv("TMPDIR", scratch.path().toUtf8());

    tessaport::prepareToolkit();
    QGuiApplication application(argc, argv);
    tessaport::registerUiTypes();
    TransferController& controller = TransferController::instance();

    // Declared after the application so that it is destroyed first: windows must be gone before
    // QGuiApplication is.
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = openWindow(engine);
    bool saved = save(*window, folder, "home_idle.png");

    for (const auto& [name, size] : {std::pair{"holiday-photos.zip", 3 * 1024 * 1024}, {"notes.txt", 2048}}) {
        QFile file(scratch.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(size, 'x'));
    }
    // The answer has to be in place before the click, because the button asks for files at once.
    tessaport::PickerOverride::instance().answerFiles(
        {scratch.filePath("holiday-photos.zip"), scratch.filePath("notes.txt")});
    click(*window, "addFilesButton");
    require([&] { return controller.currentCode().has_value(); }, "a code");
    settle();
    // save stands on the left of && so that it runs even after an earlier failure. One failed
    // picture then does not stop the others, yet still shows in the exit status.
    saved = save(*window, folder, "home_code_shown.png") && saved;
    click(*window, "sendCancelButton");

    // Hold the core loop so the receive stays at its connecting step while drawn.
    struct Hold {
        std::mutex mutex;
        std::condition_variable released;
        bool done = false;
    };
    // Shared between this function and the posted one, so the mutex and the condition live until
    // both are done with them.
    auto hold = std::make_shared<Hold>();
    controller.core().post([hold] {
        std::unique_lock lock(hold->mutex);
        // The predicate covers a wake-up without cause, and also a release that happens before the
        // wait has begun.
        hold->released.wait(lock, [&] { return hold->done; });
    });
    // The click gives the field the keyboard focus that the six key presses need. No button is
    // pressed afterwards: the digits alone start the receive.
    click(*window, "codeField");
    for (char digit : std::string("482913"))
        QTest::keyClick(window, digit);
    settle();
    saved = save(*window, folder, "home_receiving.png") && saved;
    {
        // The flag changes under the mutex the waiting function checks it with. The block ends
        // before the notify, so the woken thread can take the lock at once.
        std::lock_guard lock(hold->mutex);
        hold->done = true;
    }
    hold->released.notify_all();

    controller.cancelTask();
    controller.reset();
    settle();

    // A receive under way: a picture done, a document half there, two waiting.
    QDir(scratch.path()).mkpath("downloads");
    // The trailing slash is needed because file names are appended by plain concatenation.
    const QString downloads = scratch.filePath("downloads") + "/";
    const qint64 pictureSize = writePicture(downloads + "beach.png");
    // Only the picture exists on disk. The other sizes are just numbers for the scripted list,
    // here 1,572,864 bytes.
    const qint64 reportSize = 1536 * 1024;
    const qint64 videoSize = 24 * 1024 * 1024;
    const qint64 notesSize = 2300;
    // The report stands at 1,572,864 * 2 / 5 = 629,145 bytes, multiplied first so that the integer
    // division loses less than one byte. The last two items get no progress and so stay waiting.
    auto task = runScripted(controller, *window, tessaport::KavrelTaskMode::receiveFile,
                            {ScriptedTask::itemList({{"beach.png", pictureSize},
                                                     {"trip/report.pdf", reportSize},
                                                     {"trip/harbour.mp4", videoSize},
                                                     {"notes.txt", notesSize}},
                                                    downloads.toStdString()),
                             ScriptedTask::progress("beach.png", pictureSize, pictureSize),
                             ScriptedTask::progress("trip/report.pdf", reportSize * 2 / 5, reportSize)});
    report(controller, task, ScriptedTask::check("4821 0937"));
    parkPointer(*window);
    settle();
    saved = save(*window, folder, "transfer_running.png") && saved;

    report(controller, task, ScriptedTask::progress("trip/report.pdf", reportSize, reportSize));
    report(controller, task, ScriptedTask::progress("trip/harbour.mp4", videoSize, videoSize));
    report(controller, task, ScriptedTask::progress("notes.txt", notesSize, notesSize));
    // The picture was completed by the opening reports and the three posted above make four.
    // Ending the run before they arrive could show a done screen with items unfinished.
    require([&] { return controller.progress().completedCount == 4; }, "every item");
    endScripted(controller, task);
    settle();
    saved = save(*window, folder, "transfer_done.png") && saved;
    // Leaves the transfer screen before the next run. runScripted waits for an item of that name,
    // so a screen still in place would satisfy its wait at once.
    click(*window, "transferFooterButton");
    settle();

    // A received text, with its "Copy to clipboard".
    const QByteArray text = writeFile(downloads + ".tessaport_text",
                                      "The door code is 4711. Take the lift to the fourth floor, "
                                      "the flat on the left. See you at half past six!");
    // A scripted task moves no data, so the text had to be written beforehand, and the announced
    // size is its length in bytes.
    const auto textSize = static_cast<std::int64_t>(text.size());
    task = runScripted(controller, *window, tessaport::KavrelTaskMode::receiveFile,
                       {ScriptedTask::itemList({{".tessaport_text", textSize}}, downloads.toStdString()),
                        ScriptedTask::progress(".tessaport_text", textSize, textSize)});
    endScripted(controller, task);
    click(*window, "copyToClipboardButton");
    parkPointer(*window);
    settle();
    saved = save(*window, folder, "transfer_text.png") && saved;
    click(*window, "transferFooterButton");
    settle();

    // A failed receive: what arrived, what did not, and why.
    task =
        runScripted(controller, *window, tessaport::KavrelTaskMode::receiveFile,
                    {ScriptedTask::itemList(
                         {{"beach.png", pictureSize}, {"trip/report.pdf", reportSize}, {"trip/harbour.mp4", videoSize}},
                         downloads.toStdString()),
                     ScriptedTask::progress("beach.png", pictureSize, pictureSize),
                     ScriptedTask::progress("trip/report.pdf", reportSize / 3, reportSize)});
    // The run breaks off with the picture complete, the report at 524,288 of 1,572,864 bytes and
    // the video not begun, so the three rows differ.
    endScripted(controller, task, tessaport::TaskResult::failed, tessaport::TaskError::disconnected);
    parkPointer(*window);
    settle();
    saved = save(*window, folder, "transfer_failed.png") && saved;
    click(*window, "transferFooterButton");
    settle();

    // The question before a running send is given up.
    tessaport::PickerOverride::instance().answerFiles({scratch.filePath("notes.txt")});
    click(*window, "addFilesButton");
    // This is a real send, not a scripted one. The back key must come after the code exists, or
    // there would be no running send to ask about.
    require([&] { return controller.currentCode().has_value(); }, "a code");
    QTest::keyClick(window, Qt::Key_Back);
    settle();
    saved = save(*window, folder, "dialog_cancel_sending.png") && saved;
    click(*window, "cancelSendingYes");
    settle();

    // The dark theme, with a copied text offered for sending.
    QSettings().setValue("theme_mode", "dark");
    QGuiApplication::clipboard()->setText("Meet at the north entrance at 10:30");
    window = openWindow(engine);
    // Replaces the single-file answer left from the cancel question, so the dark window sends both
    // files again.
    tessaport::PickerOverride::instance().answerFiles(
        {scratch.filePath("holiday-photos.zip"), scratch.filePath("notes.txt")});
    // The chip may be absent at first, or present but hidden, so it is looked up on each try and
    // tested for null before its visibility is read.
    require(
        [&] {
            return findItem(window->contentItem(), "suggestionChip") &&
                findItem(window->contentItem(), "suggestionChip")->isVisible();
        },
        "the clipboard suggestion");
    settle();
    saved = save(*window, folder, "home_dark.png") && saved;
    click(*window, "addFilesButton");
    require([&] { return controller.currentCode().has_value(); }, "a code");
    settle();
    saved = save(*window, folder, "home_dark_code_shown.png") && saved;
    click(*window, "sendCancelButton");
    controller.reset();
    // Without this the Arabic window would open in the dark theme too.
    QSettings().remove("theme_mode");

    // Arabic: the window mirrored. The screens' own texts are fixed and stay as
    // they are; the toolkit's texts (Qt's file dialog) come from its Arabic
    // translation, and the names and texts are the user's own, in Arabic.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    QGuiApplication::clipboard()->setText(QString::fromUtf8("نلتقي عند المدخل الشمالي في العاشرة والنصف"));
    window = openWindow(engine);
    require(
        [&] {
            return findItem(window->contentItem(), "suggestionChip") &&
                findItem(window->contentItem(), "suggestionChip")->isVisible();
        },
        "the clipboard suggestion");
    parkPointer(*window);
    settle();
    saved = save(*window, folder, "home_arabic.png") && saved;

    const QString documents = scratch.filePath(QString::fromUtf8("مستندات"));
    QDir().mkpath(documents);
    writePicture(documents + QString::fromUtf8("/صورة الشاطئ.png"));
    writeFile(documents + QString::fromUtf8("/ملاحظات الرحلة.txt"), QByteArray(2300, 'x'));
    writeFile(documents + QString::fromUtf8("/تقرير.pdf"), QByteArray(48 * 1024, 'x'));
    // With the stored answer still active the button would not open the real dialog.
    tessaport::PickerOverride::instance().deactivate();
    // The dialog is sought in the object tree, while its rows are found below among the window's
    // visual items.
    QObject* fileDialog = window->findChild<QObject*>("fileDialog");
    if (!fileDialog) std::exit(1);
    fileDialog->setProperty("currentFolder", QUrl::fromLocalFile(documents));
    click(*window, "addFilesButton");
    require([&] { return fileDialog->property("visible").toBool(); }, "the file dialog");
    // The dialog can be visible before its folder has been read. Delegates count from zero, so
    // number 2 is the third row, and the folder holds three files.
    require([&] { return findItem(window->contentItem(), "fileDialogDelegate2") != nullptr; },
            "the folder's files in the dialog");
    parkPointer(*window);
    settle();
    saved = save(*window, folder, "dialog_files_arabic.png") && saved;
    // Escape closes the dialog without a choice, so no send starts.
    QTest::keyClick(window, Qt::Key_Escape);
    require([&] { return !fileDialog->property("visible").toBool(); }, "the file dialog to close");

    const std::string beachName = "صورة الشاطئ.png";
    const std::string reportName = "رحلة/تقرير.pdf";
    const std::string notesName = "ملاحظات الرحلة.txt";
    // Draws the same image as beach.png, so the size measured for that file holds for this one as
    // well.
    writePicture(downloads + QString::fromStdString(beachName));
    task = runScripted(
        controller, *window, tessaport::KavrelTaskMode::receiveFile,
        {ScriptedTask::itemList({{beachName, pictureSize}, {reportName, reportSize}, {notesName, notesSize}},
                                downloads.toStdString()),
         ScriptedTask::progress(beachName, pictureSize, pictureSize),
         ScriptedTask::progress(reportName, reportSize * 3 / 5, reportSize)});
    parkPointer(*window);
    settle();
    saved = save(*window, folder, "transfer_running_arabic.png") && saved;
    // The picture is already taken with the report at three fifths, so the run is ended here only
    // to free the screen for the next one.
    endScripted(controller, task);
    click(*window, "transferFooterButton");
    settle();

    // Overwrites the English text, as both runs use the same file name and folder.
    const QByteArray arabicText = writeFile(downloads + ".tessaport_text",
                                            "رمز الباب 4711. خذ المصعد إلى الطابق الرابع، الشقة على اليسار. "
                                            "أراك في السادسة والنصف!");
    const auto arabicTextSize = static_cast<std::int64_t>(arabicText.size());
    task = runScripted(controller, *window, tessaport::KavrelTaskMode::receiveFile,
                       {ScriptedTask::itemList({{".tessaport_text", arabicTextSize}}, downloads.toStdString()),
                        ScriptedTask::progress(".tessaport_text", arabicTextSize, arabicTextSize)});
    endScripted(controller, task);
    parkPointer(*window);
    settle();
    saved = save(*window, folder, "transfer_text_arabic.png") && saved;
    click(*window, "transferFooterButton");
    settle();

    controller.reset();
    // Moves this function's share of the last task into a function on the core loop, so that it is
    // let go there and not on this thread. It has to be posted before the shutdown that follows.
    controller.core().post([ended = std::move(task)] {});
    controller.shutDown();
    return saved ? 0 : 1;
}
