#pragma once

#include <string>
#include <vector>

class QQmlApplicationEngine;
class QQuickWindow;

namespace tessaport {

struct RendezvousSettings;

// Opens the window, with `paths` in the send list when there are any, and runs
// it until it is closed; the process exit status.
int runWindowedFace(const RendezvousSettings& rendezvous, const std::vector<std::string>& paths = {});

// The window's root document in the QML module "Tessaport".
inline constexpr const char* mainWindowDocument = "qrc:/qt/qml/Tessaport/Main.qml";

// Loads the window into `engine` and shows it at its size; nullptr when it
// cannot be loaded. Needs the Qt application and the registered types.
QQuickWindow* openMainWindow(QQmlApplicationEngine& engine);

} // namespace tessaport
