#pragma once

#include "transfer/send_files_task.hpp"

#include <memory>
#include <vector>

namespace tessaport {

// Sends files and folders named by paths (the command line's send): it makes
// a SendFilesTask over them and runs that in its place.
class SendPathsTask : public TransferTask {
public:
    explicit SendPathsTask(std::vector<std::string> paths);

    boost::asio::awaitable<TaskResult> run() override;
    void cancel() override;

    std::string code() const override;
    const ItemSizes& itemSizes() const override;
    std::optional<TaskError> error() const override;
    const TransferRunner* runner() const override;
    std::optional<std::string> shownPath(const std::string& id) const override;

    const std::vector<std::string> paths;

protected:
    std::shared_ptr<TransferEngine> createEngine() override { return nullptr; }
    TaskError buildFailure() const override { return TaskError::dataRead; }

private:
    std::shared_ptr<SendFilesTask> files_;
};

// One item per path: a folder has size 0 until it is walked, a missing path -1.
std::vector<TransferItem> itemsForPaths(const std::vector<std::string>& paths);

} // namespace tessaport
