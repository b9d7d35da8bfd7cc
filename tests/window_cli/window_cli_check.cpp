// The window and the command line on one machine, as two people would use
// them: tessaport-server as the rendezvous (or, without it, none: the programs
// find each other by themselves), the command-line program as the other
// device, and the window in a real X window (run it under xvfb-run).
//   1. the command line sends a file; the code is typed into the window;
//   2. the command line sends a text; the window shows it and copies it;
//   3. the window sends a file; the command line receives it with the code.
// Clicks and keys go through the X server with xdotool when it is installed,
// else as Qt's test events. Files are picked through the picker override.
// Exit status 0 when everything arrived intact.

#include "window_driver/window_driver.hpp"

#include "entry/environment_settings.hpp"
#include "ui/picker_override.hpp"
#include "ui/transfer_controller.hpp"
#include "ui/typography.hpp"
#include "ui/ui_setup.hpp"
#include "ui/windowed_face.hpp"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace tessaport;
using namespace tessaport::test;

constexpr int programLimitMs = 30000;

int failures = 0;

void check(bool holds, const QString& what)
{
    std::printf("%s %s\n", holds ? "ok  " : "FAIL", qPrintable(what));
    std::fflush(stdout);
    if (!holds) ++failures;
}

bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, driverWaitLimitMs);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A program of the other device, its output kept for reading.
class Program {
public:
    Program(const QString& program, const QStringList& arguments)
    {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start();
        if (!process_.waitForStarted()) {
            std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
            std::exit(1);
        }
    }
    ~Program()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(3000)) process_.kill();
            process_.waitForFinished();
        }
    }

    // The first match of `pattern`'s first group in the output so far.
    QString waitForOutput(const QString& pattern, const char* what)
    {
        const QRegularExpression expression(pattern);
        QString found;
        require(
            [&] {
                output_ += process_.readAll();
                const auto match = expression.match(QString::fromUtf8(output_));
                if (match.hasMatch()) found = match.captured(1);
                return match.hasMatch();
            },
            what);
        return found;
    }
    // The exit status; -1 when it did not end in time.
    int waitForExit()
    {
        const bool ended = QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, programLimitMs);
        output_ += process_.readAll();
        if (!ended) return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    // What it printed, for the report of a program that did not end well.
    QString outputIfFailed() const
    {
        const bool failed = process_.state() != QProcess::NotRunning || process_.exitStatus() != QProcess::NormalExit ||
            process_.exitCode() != 0;
        return failed ? "; it printed:\n" + QString::fromUtf8(output_) : QString();
    }

private:
    QProcess process_;
    QByteArray output_;
};

// Clicks and typing as a person does them: through the X server when xdotool
// is there, else as Qt's own test events.
class Hands {
public:
    explicit Hands(QQuickWindow& window) : window_(window), xdotool_(QStandardPaths::findExecutable("xdotool")) {}

    QString kind() const { return xdotool_.isEmpty() ? "Qt test events" : "xdotool (X input events)"; }

    void click(const QString& name)
    {
        waitForPages(window_);
        QQuickItem* target = requireItem(window_, name);
        const QPointF centre(target->width() / 2, target->height() / 2);
        if (xdotool_.isEmpty()) {
            QTest::mouseClick(&window_, Qt::LeftButton, Qt::NoModifier, target->mapToScene(centre).toPoint());
            return;
        }
        const QPoint global = target->mapToGlobal(centre).toPoint();
        run({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y()), "click", "1"});
    }

    // A swipe down from the item's centre.
    void swipeDown(QQuickItem* target)
    {
        const QPointF centre(target->width() / 2, target->height() / 2);
        if (xdotool_.isEmpty()) {
            const QPoint start = target->mapToScene(centre).toPoint();
            QTest::mousePress(&window_, Qt::LeftButton, Qt::NoModifier, start);
            for (int step = 1; step <= 8; ++step)
                QTest::mouseMove(&window_, start + QPoint(0, step * 10));
            QTest::mouseRelease(&window_, Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 80));
            return;
        }
        const QPoint start = target->mapToGlobal(centre).toPoint();
        QStringList steps{"mousemove", "--sync", QString::number(start.x()), QString::number(start.y()),
                          "mousedown", "1"};
        for (int step = 1; step <= 8; ++step) {
            steps << "mousemove"
                  << "--sync" << QString::number(start.x()) << QString::number(start.y() + step * 10);
        }
        steps << "mouseup"
              << "1";
        run(steps);
    }

    void type(const QString& text)
    {
        if (xdotool_.isEmpty()) {
            for (QChar c : text)
                QTest::keyClick(&window_, c.toLatin1());
            return;
        }
        run({"type", "--delay", "40", text});
    }

private:
    void run(const QStringList& arguments)
    {
        QProcess tool;
        tool.start(xdotool_, arguments);
        const bool done = tool.waitForFinished(programLimitMs) && tool.exitCode() == 0;
        if (!done) {
            std::fprintf(stderr, "xdotool %s failed\n", qPrintable(arguments.join(' ')));
            std::exit(1);
        }
        // Let the window take the events the X server now holds for it.
        QTest::qWait(50);
    }

    QQuickWindow& window_;
    QString xdotool_;
};

// The status texts of the transfer screen's rows, in item order.
QStringList rowStatuses(QQuickWindow& window, int count)
{
    QStringList statuses;
    for (int index = 0; index < count; ++index) {
        QString status = "<no row>";
        QList<QQuickItem*> pending{window.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (item->objectName() == "transferRow" && item->isVisible() && item->property("index").toInt() == index) {
                status = item->property("statusText").toString();
                break;
            }
            pending.append(item->childItems());
        }
        statuses.append(status);
    }
    return statuses;
}

void waitForEnd(TransferController& controller, const char* what)
{
    require([&] { return controller.isDone(); }, what);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s tessaport-program [tessaport-server-program]\n", argv[0]);
        return 2;
    }
    const QString tessaport = QString::fromLocal8Bit(argv[1]);
    const QString server = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    // A home of its own: preferences, temporary files and the downloads folder.
    QTemporaryDir scratch;
    const QString home = scratch.filePath("home");
    const QString downloads = home + "/Downloads";
    const QString sources = scratch.filePath("sources");
    const QString received = scratch.filePath("received");
    for (const QString& folder : {downloads, sources, received, scratch.filePath("tmp")})
        QDir().mkpath(folder);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", scratch.filePath("config").toUtf8());
    qputenv("TMPDIR", scratch.filePath("tmp").toUtf8());
    // The programs' endpoint files, in a private folder of this check; no
    // DNS-SD service is asked (its system bus points nowhere).
    const QString runtime = scratch.filePath("run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + scratch.filePath("no-bus")).toUtf8());

    prepareToolkit();
    QGuiApplication application(argc, argv);
    setUpTypography();
    registerUiTypes();
    TransferController& controller = TransferController::instance();

    std::optional<Program> rendezvous;
    QString apiUrl;
    if (!server.isEmpty()) {
        rendezvous.emplace(server, QStringList{"--listen", "127.0.0.1:0"});
        apiUrl = rendezvous->waitForOutput("listening on (\\S+)", "the server's address");
    }
    // The programs started below read it; the window is handed the same.
    qputenv("TESSAPORT_API_URL", apiUrl.toUtf8());
    qputenv("TESSAPORT_LOG", "");
    controller.setRendezvous(settingsFromEnvironment().rendezvous);
    std::printf("%s\n", apiUrl.isEmpty() ? "no server" : qPrintable("server at " + apiUrl));

    QQmlApplicationEngine engine;
    QQuickWindow* window = openMainWindow(engine);
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "the window did not open\n");
        return 1;
    }
    Hands hands(*window);
    std::printf("input through %s\n", qPrintable(hands.kind()));

    // 1. A file from the command line into the window.
    {
        QByteArray photo(5 * 1024 * 1024 + 3, Qt::Uninitialized);
        QRandomGenerator random(7);
        for (char& byte : photo)
            byte = static_cast<char>(random.bounded(256));
        writeAll(sources + "/photo.raw", photo);
        Program sender(tessaport, {sources + "/photo.raw"});
        const QString code = sender.waitForOutput("Code: ([0-9]{6})", "the sender's code");

        hands.click("codeField");
        hands.type(code);
        requireItem(*window, "transferScreen");
        waitForEnd(controller, "the file to arrive");

        check(controller.status() == KavrelTaskStatus::doneOnSuccess, "the window received the file");
        check(rowStatuses(*window, 1) == QStringList{"success"}, "its row reads \"success\"");
        check(readAll(downloads + "/photo.raw") == photo,
              "photo.raw in the downloads folder is byte for byte the sent one");
        check(sender.waitForExit() == 0, "the sending program ended with status 0" + sender.outputIfFailed());
        hands.click("transferFooterButton"); // Home
        requireItem(*window, "homeScreen");
    }

    // 2. A text from the command line into the window.
    {
        const QString text = QString::fromUtf8("Meet at the north gate, 18:30 \u2013 bring the tickets");
        Program sender(tessaport, {"-t", text});
        const QString code = sender.waitForOutput("Code: ([0-9]{6})", "the sender's code");

        hands.click("codeField");
        hands.type(code);
        requireItem(*window, "transferScreen");
        waitForEnd(controller, "the text to arrive");

        check(controller.mode() == KavrelTaskMode::receiveText, "the window received it as a text");
        check(controller.status() == KavrelTaskStatus::doneOnSuccess, "the transfer succeeded");
        check(rowStatuses(*window, 1) == QStringList{"success"}, "its row reads \"success\"");
        check(waitFor([&] {
                  QQuickItem* row = findItem(window->contentItem(), "rowText");
                  return row && row->property("text").toString() == text;
              }),
              "the row shows the text");
        hands.click("copyToClipboardButton");
        check(waitFor([&] { return QGuiApplication::clipboard()->text() == text; }),
              "\"Copy to clipboard\" put it on the clipboard");
        QQuickItem* noticeText = nullptr;
        check(waitFor([&] {
                  noticeText = findItem(window->contentItem(), "noticeText");
                  return noticeText && noticeText->property("text").toString() == "Copy to clipboard : " + text;
              }),
              "the notice reads \"Copy to clipboard : \" and the text");
        // It floats over the footer; a swipe down puts it away well before its four seconds.
        QObject* notice = window->findChild<QObject*>("notice");
        if (noticeText && notice) {
            QTest::qWait(200); // the strip grows in before it can be swiped
            hands.swipeDown(noticeText);
            // X delivers the gesture asynchronously; well inside the notice's own four seconds.
            check(QTest::qWaitFor([&] { return !notice->property("opened").toBool(); }, 1500),
                  "a swipe down dismissed the notice");
        }
        check(sender.waitForExit() == 0, "the sending program ended with status 0" + sender.outputIfFailed());
        hands.click("transferFooterButton"); // Home
        requireItem(*window, "homeScreen");
    }

    // 3. A file from the window to the command line.
    {
        QByteArray report(700 * 1024 + 11, Qt::Uninitialized);
        QRandomGenerator random(11);
        for (char& byte : report)
            byte = static_cast<char>(random.bounded(256));
        writeAll(sources + "/report.pdf", report);
        PickerOverride::instance().answerFiles({sources + "/report.pdf"});
        hands.click("addFilesButton");
        require([&] { return controller.currentCode().has_value(); }, "the window's code");
        QQuickItem* codeBoxes = requireItem(*window, "sendCode");
        require(
            [&] {
                return codeBoxes->property("text").toString().size() == 6 &&
                    codeBoxes->property("text").toString() != "------";
            },
            "the code on screen");
        const QString code = codeBoxes->property("text").toString();

        Program receiver(tessaport, {"-d", received, code});
        const int status = receiver.waitForExit();
        waitForEnd(controller, "the window's send to end");

        check(status == 0, "the receiving program ended with status 0" + receiver.outputIfFailed());
        check(readAll(received + "/report.pdf") == report, "report.pdf it wrote is byte for byte the picked one");
        check(controller.status() == KavrelTaskStatus::doneOnSuccess, "the window's send succeeded");
        check(rowStatuses(*window, 1) == QStringList{"success"}, "its row reads \"success\"");
    }

    controller.reset();
    controller.shutDown();
    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
