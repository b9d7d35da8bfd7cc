#pragma once

#include <string>
#include <vector>

namespace tessaport {

// The program's entry: decides between the command-line and the windowed face.
// `arguments` excludes the program name; the result is the process exit status.
int appMain(const std::vector<std::string>& arguments);

} // namespace tessaport
