#include "protocol/codec.h"

#include "protocol/map_util.h"

namespace qm::protocol {

MessagePtr decodeFrame(ByteView frame) {
  const auto parsed = parseFrame(frame);
  if (!parsed) return nullptr;
  const auto type = messageTypeFromId(parsed->id);
  if (!type || messageTypeDirection(*type) == MessageDirection::c2s) return nullptr;
  return decodePayload(parsed->id, parsed->payload);
}

MessagePtr decodePayload(uint8_t id, ByteView payload) {
  const MessageDecoder decoder = messageDecoder(id);
  if (!decoder) return nullptr;
  try {
    return decoder(payload);
  } catch (const FormatError&) {
    return nullptr;
  } catch (const std::exception& e) {
    throw PayloadDecodeException(id, e.what());
  }
}

bool hasCommandEncoder(std::string_view name) {
  const auto type = messageTypeFromName(name);
  return type && messageTypeDirection(*type) != MessageDirection::s2c && messageFactory(name);
}

std::optional<Frame> encodeCommand(std::string_view name, const FieldMap& fields) {
  if (!hasCommandEncoder(name)) return std::nullopt;
  const MessagePtr message = messageFactory(name)(fields);
  std::string error;
  Frame frame = message->encode(&error);
  if (!error.empty()) throw FormatError(error);
  return frame;
}

}  // namespace qm::protocol
