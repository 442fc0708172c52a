#include "link/room_session.h"

namespace daw::net {

RoomSession::RoomSession(Args args)
    : link_(std::move(args.link)),
      onEvent_(std::move(args.onEvent)),
      onConnectionLost_(std::move(args.onConnectionLost)) {}

void RoomSession::onRecordingRejected(const std::uint8_t* body, std::uint64_t length) {
    qm_proto_v2::SafetyRecordingRejected message;
    if (!qm_proto_v2::decodeRecordingRejected(body, length, message).ok() || !onEvent_) return;
    room_events::Event event;
    event.kind = 6;
    event.text.assign(reinterpret_cast<const char*>(message.reason), message.reasonLength);
    onEvent_(std::move(event));
}

}  // namespace daw::net
