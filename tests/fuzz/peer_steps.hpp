#pragma once

#include "fuzz/fuzz_input.hpp"
#include "transfer/scripted_peer.hpp"

namespace tessaport::fuzz {

// What a peer can do to an engine, one step per input byte: 0 a text message,
// 1 a binary message, 2 the channel closes, 3 the user cancels and, when
// `drains`, 4 the channel's buffer drains. What the loop can run without
// waiting runs after each.
inline void playPeerSteps(FuzzInput& input, test::ScriptedPeer& peer, bool drains)
{
    test::ScriptedChannel& channel = peer.openChannel();
    while (auto step = input.step()) {
        switch (*step % (drains ? 5 : 4)) {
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
        case 4:
            channel.setBufferedAmount(0);
            break;
        }
        peer.runReady();
    }
}

} // namespace tessaport::fuzz
