/*
 * Plays fuzz input as a sender's steps against a ReceiveTask, whose folder is emptied first.
 */
#include "fuzz/fuzz_entries.hpp"
#include "fuzz/fuzz_input.hpp"
#include "fuzz/peer_steps.hpp"
#include "fuzz/scratch_dir.hpp"
#include "transfer/scripted_peer.hpp"

#include "transfer/receive_task.hpp"

namespace tessaport::fuzz {

// The peer's steps of playPeerSteps, without a draining buffer.
int receiveEngine(const std::uint8_t* data, std::size_t size)
{
    const auto folder = emptyScratchDir("receive");
    FuzzInput input(data, size);
    test::ScriptedPeer peer;
    peer.start(std::make_shared<ReceiveTask>(test::ScriptedPeer::issuedCode(), folder.string()));
    // With false the step byte is taken modulo 4, so 4 delivers a text message.
    playPeerSteps(input, peer, false);
    return 0;
}

} // namespace tessaport::fuzz
