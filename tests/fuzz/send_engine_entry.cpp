#include "fuzz/fuzz_entries.hpp"
#include "fuzz/fuzz_input.hpp"
#include "fuzz/peer_steps.hpp"
#include "fuzz/scratch_dir.hpp"
#include "transfer/scripted_peer.hpp"

#include "transfer/send_files_task.hpp"
#include "transfer/send_text_task.hpp"

#include <fstream>

namespace tessaport::fuzz {
namespace {

// Two files of more than one data part each and an item held in memory; the
// files are written once per process.
std::vector<TransferItem> sources()
{
    static const auto folder = emptyScratchDir("send");
    std::vector<TransferItem> items;
    for (const char* name : {"a.bin", "b.txt"}) {
        const auto path = folder / name;
        if (!std::filesystem::exists(path)) {
            std::ofstream file(path, std::ios::binary);
            for (int i = 0; i < 300000; ++i)
                file.put(static_cast<char>(i * 7));
        }
        items.push_back(TransferItem{.path = path.string(), .name = name, .size = 300000});
    }
    items.push_back(TransferItem{.name = "memo.txt", .bytes = Bytes(1000, 'm'), .size = 1000});
    return items;
}

} // namespace

// The first byte chooses files (even) or a text (odd); then the peer's steps
// of playPeerSteps.
int sendEngine(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const auto kind = input.step();
    if (!kind) return 0;
    test::ScriptedPeer peer;
    if (*kind % 2 == 0) {
        peer.start(std::make_shared<SendFilesTask>(sources()));
    } else {
        peer.start(std::make_shared<SendTextTask>("some text to send"));
    }
    playPeerSteps(input, peer, true);
    return 0;
}

} // namespace tessaport::fuzz
