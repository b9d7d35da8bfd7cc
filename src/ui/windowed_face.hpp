#pragma once

namespace tessaport {

// Opens the window and runs it until it is closed; the process exit status.
int runWindowedFace();

} // namespace tessaport
