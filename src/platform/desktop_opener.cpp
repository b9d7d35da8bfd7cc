/*
 * Hands a path to the system's opener and reports the outcome through the answer callback. On
 * Windows the shell call returns a code, so the answer comes before the function returns. On macOS
 * and Linux a child process is started and its Qt signals bring the answer, which needs a running
 * event loop. Other systems get an error at once.
 */
#include "platform/desktop_opener.hpp"

#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <memory>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>

// Needs the types windows.h declares.
#include <shellapi.h>
#endif

namespace tessaport {

namespace {

constexpr std::string_view openFailurePrefix = "there are some errors when open ";

#if defined(_WIN32)

constexpr std::string_view resultCodeLabel = "   HINSTANCE=";
// The shell reports success with any value above this one.
constexpr INT_PTR lastShellErrorCode = 32;

void openWithShell(const std::string& path, const OpenAnswer& answer)
{
    const std::wstring target = QString::fromStdString(path).toStdWString();
    // The returned HINSTANCE is really a number: 33 or more means success, while 2 gives an error
    // text ending in "HINSTANCE=2".
    const auto code =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code > lastShellErrorCode) {
        answer({OpenResultKind::done, {}});
    } else {
        answer({OpenResultKind::error,
                std::string(openFailurePrefix) + path + std::string(resultCodeLabel) + std::to_string(code)});
    }
}

#elif defined(__APPLE__) || defined(__linux__)

#if defined(__APPLE__)
constexpr const char* openerProgram = "open";
#else
constexpr const char* openerProgram = "xdg-open";
#endif

QString openerArgument(const std::string& path)
{
#if defined(__APPLE__)
    return QString::fromStdString(path);
#else
    const QString absolute = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
    return QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded);
#endif
}

// The program gets its one argument as a list entry, never through a shell,
// so nothing in a received name can become a command.
void openWithProgram(const std::string& path, OpenAnswer answer)
{
    auto* process = new QProcess;
    // Both signal handlers hold copies of reply, so the callback sits behind a shared pointer: the
    // first to answer empties it and a later one returns early.
    auto pending = std::make_shared<OpenAnswer>(std::move(answer));
    auto reply = [process, pending, path](bool opened) {
        if (!*pending) return;
        const OpenAnswer once = std::exchange(*pending, nullptr);
        // This runs inside a signal of the process object itself, so its deletion is left to the
        // event loop.
        process->deleteLater();
        once(opened ? OpenResult{OpenResultKind::done, {}}
                    : OpenResult{OpenResultKind::error, std::string(openFailurePrefix) + path});
    };
    QObject::connect(process, &QProcess::finished, process, [reply](int exitCode, QProcess::ExitStatus status) {
        reply(status == QProcess::NormalExit && exitCode == 0);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [reply](QProcess::ProcessError error) {
        // finished is not emitted when the program could not be started, so that case is answered
        // here; a crash also raises finished and is answered there.
        if (error == QProcess::FailedToStart) reply(false);
    });
    process->setProgram(openerProgram);
    process->setArguments({openerArgument(path)});
    process->setStandardInputFile(QProcess::nullDevice());
    // What the opened application prints is not ours to keep.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
}

#else

constexpr std::string_view unsupportedSystemMessage = "This operating system is not currently supported";

#endif

} // namespace

void openOnDesktop(const std::string& path, OpenAnswer answer)
{
#if defined(_WIN32)
    openWithShell(path, answer);
#elif defined(__APPLE__) || defined(__linux__)
    openWithProgram(path, std::move(answer));
#else
    answer({OpenResultKind::error, std::string(unsupportedSystemMessage)});
#endif
}

} // namespace tessaport
