#pragma once

namespace tessaport {

// Before the Qt application object: the style and the names the preferences
// store files its values under.
void prepareToolkit();
// Makes the view models and the shared state known to QML as module "Tessaport".
void registerUiTypes();

} // namespace tessaport
