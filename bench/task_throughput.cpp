/*
 * Times a whole file transfer between a sending and a receiving task in this process.
 * measureTaskTransfer writes a source file, installs the factory for peer connections and lets a
 * TransferPair run both tasks. Callbacks on the tasks note the clock and the CPU time as the
 * transfer passes its stages, and the differences become the result. The factory must be in place
 * before the run and is taken back after it.
 */
#include "task_throughput.hpp"

#include "source_file.hpp"

#include "connection/peer_connection.hpp"
#include "transfer/receive_task.hpp"
#include "transfer/send_paths_task.hpp"
#include "transfer/transfer_pair.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace tessaport::bench {

namespace {

namespace fs = std::filesystem;

// Gives every peer connection a stack of its own, as sender and receiver on
// two machines have. Each connection holds a share of its stack, which thus
// lives as long as the task keeps the connection.
class StackPerConnection final : public PeerConnectionFactory {
public:
    boost::asio::awaitable<std::shared_ptr<PeerConnection>>
    create(boost::asio::any_io_executor executor, const IceServerList& iceServers, PeerConnectionEvents events) override
    {
        const auto stack = makeStackPeerConnectionFactory();
        auto connection = co_await stack->create(std::move(executor), iceServers, std::move(events));
        co_return connection;
    }
};

bool sameBytes(const fs::path& a, const fs::path& b)
{
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    std::vector<char> left(1 << 20), right(1 << 20);
    while (first && second) {
        first.read(left.data(), static_cast<std::streamsize>(left.size()));
        second.read(right.data(), static_cast<std::streamsize>(right.size()));
        // The last read comes up short and ends the loop, but only after its bytes were compared.
        // A file of 1 MiB and 10 bytes takes two rounds, the second comparing 10 bytes.
        if (first.gcount() != second.gcount() ||
            !std::equal(left.begin(), left.begin() + first.gcount(), right.begin())) {
            return false;
        }
    }
    return true;
}

} // namespace

TaskTransfer measureTaskTransfer(std::uint64_t bytes)
{
    const fs::path folder = fs::temp_directory_path() / ("tessaport_bench_" + std::to_string(::getpid()));
    // An earlier process with the same id may have left files here.
    fs::remove_all(folder);
    fs::create_directories(folder / "in");
    const fs::path source = folder / "source.bin";
    writeSourceFile(source, bytes);
    setPeerConnectionFactory(std::make_shared<StackPerConnection>());

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> started, dataStarted, dataEnded;
    double cpuAtDataStart = 0, cpuAtDataEnd = 0;
    test::TransferPair pair;
    pair.prepareReceiver = [&](ReceiveTask& receiver) {
        receiver.onItemList = [&](const ItemSizes&, const ItemAttributes&) {
            // Only the first item list starts the data phase.
            if (dataStarted) return;
            dataStarted = Clock::now();
            cpuAtDataStart = processCpuSeconds();
        };
        receiver.onProgress = [&](const std::string&, std::int64_t done, std::int64_t size) {
            // The data phase ends at the first report that the whole file is done. Partial
            // progress is ignored.
            if (dataEnded || done != size || size != static_cast<std::int64_t>(bytes)) return;
            dataEnded = Clock::now();
            cpuAtDataEnd = processCpuSeconds();
        };
    };
    auto sender = std::make_shared<SendPathsTask>(std::vector<std::string>{source.string()});
    sender->onCode = [&](const std::string&) {
        if (!started) started = Clock::now();
    };
    const test::PairOutcome result = pair.run(sender, (folder / "in").string());
    const auto ended = Clock::now();
    setPeerConnectionFactory(nullptr);
    const std::optional<TaskResult>& sent = result.sent;
    const std::optional<TaskResult>& received = result.received;

    TaskTransfer outcome;
    // If either mark is missing, the figures keep their defaults.
    if (dataStarted && dataEnded) {
        outcome.throughput = Throughput{bytes, std::chrono::duration<double>(*dataEnded - *dataStarted).count(),
                                        cpuAtDataEnd - cpuAtDataStart};
        // Without a noted code the set-up time comes out as 0.
        outcome.setupSeconds = std::chrono::duration<double>(*dataStarted - started.value_or(*dataStarted)).count();
        outcome.endSeconds = std::chrono::duration<double>(ended - *dataEnded).count();
    }
    if (received == TaskResult::success) {
        // Must happen before the folder is removed.
        outcome.bytesEqual = sameBytes(source, folder / "in" / "source.bin");
    }
    fs::remove_all(folder);
    // Thrown only after the clean-up, so a failed transfer leaves no files behind either.
    if (sent != TaskResult::success || received != TaskResult::success) {
        throw std::runtime_error("the transfer did not succeed");
    }
    return outcome;
}

} // namespace tessaport::bench
