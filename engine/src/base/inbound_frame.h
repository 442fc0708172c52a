#pragma once
// The inbound side of the engine's frames: one frame from a client on its way to the command
// session, and the queues that carry frames and new connections to it.

#include "base/block_queue.h"

#include <cstdint>
#include <vector>

namespace engine_host {

// Frames submitted in process and frames made from OSC messages carry this client id.
inline constexpr std::uint64_t kInProcessClientId = 0xFFFFFFFF00000001ull;

// One frame on its way to the session, parsed once where it entered: when wellFormed, `type`
// is its message id and its payload follows the header.
struct InboundFrame {
    std::uint64_t clientId = 0;
    bool localClient = false;
    bool wellFormed = false;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> frame;
};

using FrameQueue = daw::BlockQueue<InboundFrame>;
using ConnectQueue = daw::BlockQueue<std::uint64_t>;

}  // namespace engine_host
