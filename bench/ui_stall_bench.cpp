// How long the window's UI thread goes without turning its event loop while a
// large transfer is shown: the window (offscreen) sends a file to a receiving
// task of the same process, and a 1 ms timer on the UI thread notes the
// longest gap between its ticks. One key=value line per figure.

#include "source_file.hpp"
#include "transfer/receive_task.hpp"
#include "transfer/send_paths_task.hpp"
#include "ui/transfer_controller.hpp"
#include "ui/ui_setup.hpp"
#include "ui/windowed_face.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>
#include <vector>

using namespace tessaport;

int main(int argc, char** argv)
{
    CLI::App app{"Longest stall of the window's UI thread during an in-process transfer shown in the window."};
    std::uint64_t sizeMib = 1024;
    app.add_option("--size-mib", sizeMib, "Size of the file sent, in MiB")->check(CLI::Range(1, 1 << 20));
    CLI11_PARSE(app, argc, argv);

    // Qt picks its platform plugin when QGuiApplication is constructed, so this has to be set
    // before that. A platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSAPORT_API_URL", "");
    QTemporaryDir scratch;
    // Points the configuration directory into the scratch directory, which QTemporaryDir deletes
    // at the end, so that settings under the user's own XDG directory stay out of the run.
    qputenv("XDG_CONFIG_HOME", (scratch.path() + "/config").toUtf8());
    prepareToolkit();
    // Qt is shown the program name alone, since the options belong to CLI11. QGuiApplication keeps
    // a reference to this count, so it must live as long as the application.
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    registerUiTypes();
    QQmlApplicationEngine engine;
    if (!openMainWindow(engine)) {
        std::cerr << "ui_stall_bench: the window did not load" << std::endl;
        return 1;
    }

    const std::string source = scratch.path().toStdString() + "/payload.bin";
    const std::string downloads = scratch.path().toStdString() + "/downloads";
    std::filesystem::create_directories(downloads);
    // Written before the heartbeat starts and before the transfer clock runs, so creating the file
    // counts in no figure.
    bench::writeSourceFile(source, sizeMib * 1024 * 1024);

    TransferController& controller = TransferController::instance();
    // The progress redraws the screens are asked for.
    int redraws = 0;
    QObject::connect(&controller, &TransferController::progressed, &application, [&redraws] { ++redraws; });

    // The UI thread's heartbeat.
    QElapsedTimer clock;
    // -1 stands for no tick yet, so the first tick yields no gap.
    qint64 lastTick = -1;
    qint64 longestStallMs = 0;
    bool measuring = false;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        // Ticks at 100, 101 and 140 ms give gaps of 1 and 39, so the longest is 39. The last tick
        // is also noted while not measuring; otherwise the first measured gap would reach back
        // over the time before the transfer.
        const qint64 now = clock.elapsed();
        if (measuring && lastTick >= 0) longestStallMs = std::max(longestStallMs, now - lastTick);
        lastTick = now;
    });
    clock.start();
    heartbeat.start();

    std::shared_ptr<ReceiveTask> receiver;
    std::optional<TaskResult> received;
    QElapsedTimer transferClock;
    // The window hands out a code; the receiver takes it on the core loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The timer goes on firing after the receiver exists; this check keeps it to one receiver
        // and one start of the clock.
        if (receiver || !controller.currentCode()) return;
        receiver = std::make_shared<ReceiveTask>(*controller.currentCode(), downloads);
        measuring = true;
        transferClock.start();
        // The receiving coroutine runs on the core's executor, away from the UI thread whose
        // stalls are measured. `receiver` keeps the task alive meanwhile.
        controller.core().post([&, task = receiver] {
            boost::asio::co_spawn(controller.core().executor(), task->run(),
                                  [&](std::exception_ptr, TaskResult outcome) {
                                      // The completion handler runs on the core loop, so the
                                      // outcome is copied and passed to the application's thread,
                                      // which alone writes `received`.
                                      QMetaObject::invokeMethod(&application, [&, outcome] { received = outcome; });
                                  });
        });
    });
    poll.start(5);
    QObject::connect(&controller, &TransferController::runEnded, &application, [&] {
        // Measuring stops before the 200 ms in which the event loop still turns, so the work of
        // winding down does not count as a stall.
        measuring = false;
        QTimer::singleShot(200, &application, [&] { application.quit(); });
    });

    controller.sendItems(itemsForPaths({source}));
    // Ends the event loop even if runEnded never comes, so that the program cannot wait forever.
    QTimer::singleShot(std::chrono::minutes(10), &application, [&] { application.quit(); });
    application.exec();

    const double seconds = static_cast<double>(transferClock.elapsed()) / 1000.0;
    const bool success = controller.result() == TaskResult::success;
    // Moves this thread's reference to the receiver onto the core loop, so that it is dropped
    // there. It has to be posted before the core is shut down.
    controller.core().post([task = std::move(receiver)] {});
    controller.shutDown();

    std::cout << std::fixed << std::setprecision(1);
    std::cout << "transfer_ok=" << (success ? 1 : 0) << std::endl;
    // With 1024 MiB sent in 4 s this is 1073.7 / 4 = 268.4 MB/s.
    std::cout << "transfer_mb_s=" << static_cast<double>(sizeMib * 1024 * 1024) / 1e6 / seconds << std::endl;
    std::cout << "progress_redraws_per_s=" << redraws / seconds << std::endl;
    std::cout << "ui_longest_stall_ms=" << longestStallMs << std::endl;
    return success ? 0 : 1;
}
