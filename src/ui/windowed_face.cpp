/*
 * Runs the windowed application from toolkit set-up to exit status. The order matters: style and
 * names come before the QGuiApplication, and the platform, the controller and the private files
 * are in place before the QML document loads, so the window can use them from the start. Once the
 * event loop ends, the controller is shut down before the private files are withdrawn and closed.
 */
#include "ui/windowed_face.hpp"

#include "common/debug_log.hpp"
#include "connection/rendezvous_settings.hpp"
#include "platform/desktop_platform.hpp"
#include "platform/platform.hpp"
#include "ui/private_files.hpp"
#include "ui/transfer_controller.hpp"
#include "ui/typography.hpp"
#include "ui/ui_setup.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include <filesystem>
#include <memory>

namespace tessaport {

namespace {

constexpr const char* noDocumentsFolderMessage = "Unable to get application documents directory";
constexpr QSize windowSize{400, 600};
constexpr QSize windowMinimumSize{350, 500};
constexpr const char* desktopFileName = "org.tessaport.Tessaport";
constexpr const char* appIconFiles[] = {":/assets/icons/app/tessaport-48.png", ":/assets/icons/app/tessaport-256.png"};

// Whatever state the window system restored, the window opens plain, at its size.
void showWindow(QQuickWindow& window)
{
    window.setWindowStates(Qt::WindowNoState);
    window.resize(windowSize);
    window.setMinimumSize(windowMinimumSize);
    window.show();
    window.requestActivate();
}

} // namespace

QQuickWindow* openMainWindow(QQmlApplicationEngine& engine)
{
    engine.load(QUrl(mainWindowDocument));
    // A failed load leaves no root objects, and a root that is not a QQuickWindow casts to null;
    // both end as nullptr. The engine owns the window, so the returned pointer is good only while
    // the engine lives.
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().front());
    if (window) {
        showWindow(*window);
    }
    return window;
}

int runWindowedFace(const RendezvousSettings& rendezvous, const std::vector<std::string>& paths)
{
    // Qt keeps argc and argv for the application's whole life.
    static int argc = 1;
    // A writable array rather than a literal, because Qt takes argc by reference and may change
    // both it and argv.
    static char name[] = "tessaport";
    static char* argv[] = {name, nullptr};

    prepareToolkit();
    QGuiApplication application(argc, argv);
    // Closing the window ends the application, on macOS as well.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    setUpTypography();
    registerUiTypes();
    // The desktop entry's name: window managers match the window to its icon by it.
    QGuiApplication::setDesktopFileName(desktopFileName);
    QIcon icon;
    // With several sizes added, QIcon can choose the one that suits where it is drawn.
    for (const char* file : appIconFiles)
        icon.addFile(file);
    QGuiApplication::setWindowIcon(icon);

    if (!paths.empty()) {
        std::vector<std::string> absolute;
        for (const std::string& path : paths) {
            std::error_code ignored;
            const std::filesystem::path full = std::filesystem::absolute(path, ignored);
            absolute.push_back(full.empty() ? path : full.string());
        }
        // Has to come before currentPlatform is called below, so that the reference taken there is
        // to this platform. Without paths the current platform stays.
        installPlatform(std::make_unique<DesktopPlatform>(absolute));
    }

    Platform& platform = currentPlatform();
    TransferController& controller = TransferController::instance();
    controller.setRendezvous(rendezvous);
    if (platform.isPhone()) {
        const auto folder = platform.phoneReceiveFolder();
        // Only iOS gives up without a folder; another phone system goes on with an empty receive
        // folder.
        if (!folder && platform.operatingSystem() == OperatingSystem::ios) {
            debugLog(noDocumentsFolderMessage);
            return 1;
        }
        controller.setReceiveFolder(folder.value_or(""));
    }

    // This second owner keeps the object alive after install(nullptr), so that it can still be
    // closed at the end.
    const auto privateFiles = std::make_shared<PrivateFiles>(privateFilesBase());
    PrivateFiles::install(privateFiles);
    // Declared after the application, so the engine and its window are destroyed before it.
    QQmlApplicationEngine engine;
    if (!openMainWindow(engine)) {
        PrivateFiles::install(nullptr);
        return 1;
    }
    const int status = application.exec();
    controller.shutDown();
    // The window has closed: the copied text and the thumbnails go with it.
    PrivateFiles::install(nullptr);
    privateFiles->close();
    return status;
}

} // namespace tessaport
