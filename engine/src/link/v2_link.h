#pragma once
// The engine's link to the room and account server: sequenced sending of protocol frames over a
// transport, with a sequence counter per message family and a history of sent frames for resends.
// The transport (the server's WebSocket or QUIC lane) is an interface; this link decides
// sequence numbers, encodes each frame in place through the caller's frame writer and keeps what
// was sent.
//
// Threads: every operation takes the link's mutex; frame writers run under it and must not call
// back into the link.

#include "link/proto_v2.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace daw::net {

// One message the engine sends: its name, family and type, and whether it is sequenced.
struct MessageDescriptor {
    std::string_view name;
    std::uint8_t family = 0;
    std::uint8_t type = 0;
    bool sequenced = false;
};

inline constexpr MessageDescriptor kCtlAdminEndRoom{"ctl.adminEndRoom", 1, 19, true};
inline constexpr MessageDescriptor kToyMsg{"toy.msg", 6, 1, true};
inline constexpr MessageDescriptor kSigRefineRoomTone{"sig.refineRoomTone", 2, 6, true};

// Where frames go. `safety` asks for the lane's safety stream where the transport has one.
class V2Transport {
public:
    virtual ~V2Transport() = default;
    virtual bool isOpen() const = 0;
    virtual bool transmit(std::span<const std::uint8_t> frame, bool safety) = 0;
};

class V2Link {
public:
    using FrameWriter = std::function<qm_proto_v2::Status(std::uint32_t sequence, std::uint64_t& bytes)>;

    struct SentFrame {
        std::uint8_t family = 0;
        std::uint32_t sequence = 0;
        std::vector<std::uint8_t> bytes;
    };

    static constexpr std::size_t kFamilies = 10;
    // Frames kept for resending; the oldest goes once the history is full.
    static constexpr std::size_t kHistoryLimit = 1024;

    explicit V2Link(std::shared_ptr<V2Transport> transport);

    // Encodes one frame with `writer` into `buffer` (sized by the caller to the whole frame) and
    // sends it; false when the link is closed, the encoding fails or the transport refuses it.
    bool send(const MessageDescriptor& message, std::vector<std::uint8_t>& buffer, const FrameWriter& writer);

    bool sendToyMsg(const qm_proto_v2::ToyMsg& message, std::uint16_t flags);
    bool sendRefineRoomTone(const qm_proto_v2::SigRefineRoomTone& message, std::uint16_t flags);

    std::vector<SentFrame> history() const;

private:
    std::shared_ptr<V2Transport> transport_;
    mutable std::mutex mutex_;
    std::uint32_t sequences_[kFamilies] = {};
    std::deque<SentFrame> history_;
};

}  // namespace daw::net
