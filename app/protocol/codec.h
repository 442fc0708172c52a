#pragma once
// From received frames to typed messages, and from named commands to frames.

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/base.h"
#include "protocol/value.h"
#include "protocol/wire.h"

namespace qm::protocol {

using MessageDecoder = MessagePtr (*)(ByteView payload);
using MessageMapReader = MessagePtr (*)(const FieldMap& fields);

// The decoder registered for an id (engine-bound types included), or null.
MessageDecoder messageDecoder(uint8_t id);
// The map reader registered under a registry name ("ProtocolVersion" for the
// handshake), or null.
MessageMapReader messageFactory(std::string_view name);

// One received frame to a message. Null for a frame that does not parse, an unknown
// id, an engine-bound type (the app never accepts those) or a refused payload.
// Throws PayloadDecodeException when a decoder fails in any other way.
MessagePtr decodeFrame(ByteView frame);

// Runs the decoder registered for id on a payload; null when there is none or it
// refuses the payload; PayloadDecodeException for any other failure.
MessagePtr decodePayload(uint8_t id, ByteView payload);

// Whether encodeCommand knows the name: every engine-bound type and the handshake.
bool hasCommandEncoder(std::string_view name);

// Reads the named message from its map form and encodes it as one frame. Nothing when
// the name is unknown or names an engine-to-app type. Throws FormatError for a missing
// or ill-typed field and for a text field too long to be sent whole; other errors
// (std::invalid_argument) pass through for the caller to report as "failed".
std::optional<Frame> encodeCommand(std::string_view name, const FieldMap& fields);

}  // namespace qm::protocol
