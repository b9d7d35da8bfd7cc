#pragma once

class QQmlApplicationEngine;
class QQuickWindow;

namespace tessaport {

// Opens the window and runs it until it is closed; the process exit status.
int runWindowedFace();

// Loads the window into `engine` and shows it at its size; nullptr when it
// cannot be loaded. Needs the Qt application and the registered types.
QQuickWindow* openMainWindow(QQmlApplicationEngine& engine);

} // namespace tessaport
