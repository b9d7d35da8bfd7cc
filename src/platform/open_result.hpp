#pragma once

#include <functional>
#include <string>

namespace tessaport {

enum class OpenResultKind { done, fileNotFound, noAppToOpen, permissionDenied, error };

// What the system's file-opening facility answered; only done counts as opened.
struct OpenResult {
    OpenResultKind kind = OpenResultKind::done;
    std::string message;
};

using OpenAnswer = std::function<void(const OpenResult& result)>;

} // namespace tessaport
