// The Qt application that every windowed-face test runs in: offscreen, with
// its preferences and temporary files in a folder of its own.

#include "ui/private_files.hpp"
#include "ui/transfer_controller.hpp"
#include "ui/ui_setup.hpp"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("TMPDIR", home.path().toUtf8());
    // Without it Qt warns on the output that test discovery reads.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = home.path() + "/runtime";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    }

    tessaport::prepareToolkit();
    QGuiApplication application(argc, argv);
    tessaport::registerUiTypes();
    // As the window has them, in the runtime folder set above.
    tessaport::PrivateFiles::install(std::make_shared<tessaport::PrivateFiles>(tessaport::privateFilesBase()));
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    tessaport::TransferController::instance().shutDown();
    tessaport::PrivateFiles::install(nullptr);
    return status;
}
