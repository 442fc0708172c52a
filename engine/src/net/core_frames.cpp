#include "net/core_frames.h"

#include "net/message_types.h"

namespace daw::wire {

Bytes encodeProtocolVersion(std::uint32_t version) {
    Writer w(4);
    w.writeU32(version);
    return w.frame(typeId(MessageType::ProtocolVersionMsg));
}

bool decodeProtocolVersion(const std::uint8_t* payload, std::size_t length, std::uint32_t& version) {
    Reader r(payload, length);
    std::uint32_t v = 0;
    r.readU32(v);
    if (!r.done()) return false;
    version = v;
    return true;
}

Bytes encodeError(std::uint16_t code, std::string_view message) {
    Writer w(4 + message.size());
    w.writeU16(code);
    w.writeString(message);
    return w.frame(typeId(MessageType::S2C_Error));
}

Bytes encodeError(const ErrorRecord& record) { return encodeError(record.code, record.message); }

}  // namespace daw::wire
