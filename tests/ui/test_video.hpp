#pragma once

#include <string>

namespace tessaport::test {

// Writes a short video (a few frames of flat colour) in the container its
// extension names; false when the codec or the container is not available.
bool writeTestVideo(const std::string& path, int width, int height);

} // namespace tessaport::test
