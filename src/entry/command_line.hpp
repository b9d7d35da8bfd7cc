#pragma once

#include "transfer/task_model.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaport {

class TransferTask;
struct RendezvousSettings;

inline constexpr std::string_view usageText =
    "Usage:\n  Send files:\n    tessaport path1 path2 ...\n  Send text:\n    tessaport -t some_text\n\n"
    "  Receive:\n    tessaport [-d download_dir] 6-digit_code";

// Runs one command line to its end and gives the exit status; a transfer
// finds the other device as `rendezvous` says.
int commandLineMain(const std::vector<std::string>& arguments, const RendezvousSettings& rendezvous);
int runCommandLine(const std::vector<std::string>& arguments, const RendezvousSettings& rendezvous);
// Runs the task the arguments asked for with the console's progress and
// outcome line; 0 for success, else 1 (also when the task threw).
int runTransfer(const std::shared_ptr<TransferTask>& task);

// True for six characters that read as a whole number.
bool isCode(std::string_view argument);
// The line printed when the task has ended, if any.
std::optional<std::string> outcomeText(TaskResult result, const TransferTask& task);

} // namespace tessaport
