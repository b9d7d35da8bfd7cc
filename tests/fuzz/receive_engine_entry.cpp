#include "fuzz/fuzz_entries.hpp"
#include "fuzz/fuzz_input.hpp"
#include "fuzz/scratch_dir.hpp"
#include "transfer/scripted_peer.hpp"

#include "transfer/receive_task.hpp"

namespace tessaport::fuzz {

// Steps: 0 a text message, 1 a binary message, 2 the channel closes,
// 3 the user cancels. What the loop can run without waiting runs after each.
int receiveEngine(const std::uint8_t* data, std::size_t size)
{
    const auto folder = emptyScratchDir("receive");
    FuzzInput input(data, size);
    test::ScriptedPeer peer;
    peer.start(std::make_shared<ReceiveTask>(test::ScriptedPeer::issuedCode(), folder.string()));
    test::ScriptedChannel& channel = peer.openChannel();
    while (auto step = input.step()) {
        switch (*step % 4) {
        case 0:
            channel.deliverText(input.text());
            break;
        case 1:
            channel.deliverBinary(input.message());
            break;
        case 2:
            channel.reportClosed();
            break;
        case 3:
            peer.task().cancel();
            break;
        }
        peer.runReady();
    }
    return 0;
}

} // namespace tessaport::fuzz
