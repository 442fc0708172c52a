#include "link/proto_v2.h"

#include <cstring>

namespace qm_proto_v2 {

namespace {

constexpr std::size_t kMaxText = 128;
constexpr std::size_t kMaxToyPayload = 8192;
constexpr std::size_t kMaxTonePayload = 2048;
constexpr std::uint64_t kMaxReason = 48;

Status status(std::uint8_t code, std::uint64_t value = 0, std::uint64_t limit = 0, const char* context = nullptr) {
    return Status{code, value, limit, context};
}

bool putU8(BodyCursor& c, std::uint8_t v) {
    if (c.capacity - c.written < 1) return false;
    c.data[c.written++] = v;
    return true;
}

bool putU16(BodyCursor& c, std::uint16_t v) {
    if (c.capacity - c.written < 2) return false;
    c.data[c.written++] = static_cast<std::uint8_t>(v);
    c.data[c.written++] = static_cast<std::uint8_t>(v >> 8);
    return true;
}

// A length-prefixed byte field, checked against its maximum first.
Status putBytes(BodyCursor& c, const std::uint8_t* bytes, std::size_t length, std::size_t maximum) {
    if (length > maximum) return status(TooLong, length, maximum);
    if (c.capacity - c.written < leb128Size(length) + length) return status(BufferTooSmall);
    std::uint64_t v = length;
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v != 0) b |= 0x80;
        c.data[c.written++] = b;
    } while (v != 0);
    if (length > 0) std::memcpy(c.data + c.written, bytes, length);
    c.written += length;
    return {};
}

void putHeader(std::uint8_t* out, std::uint8_t family, std::uint8_t type, std::uint16_t flags, std::uint32_t body,
               std::uint32_t sequence) {
    out[0] = family;
    out[1] = type;
    out[2] = static_cast<std::uint8_t>(flags);
    out[3] = static_cast<std::uint8_t>(flags >> 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(body >> (8 * i));
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
}

template <typename Message, typename BodyWriter>
Status encodeFrame(std::uint8_t family, std::uint8_t type, const Message& message, BodyWriter writeBody,
                   std::uint32_t sequence, std::uint16_t flags, std::uint8_t* buffer, std::uint64_t size,
                   std::uint64_t& bytes) {
    if ((flags & kReservedFlags) != 0) return status(ReservedFlags, flags & kReservedFlags, 0);
    if (size < kHeaderSize) return status(BufferTooSmall);
    BodyCursor cursor{buffer + kHeaderSize, static_cast<std::size_t>(size - kHeaderSize), 0};
    const Status body = writeBody(message, cursor);
    if (!body.ok()) return body;
    if (cursor.written > kMaxBody) return status(FrameTooLarge, cursor.written, kMaxBody);
    putHeader(buffer, family, type, flags, static_cast<std::uint32_t>(cursor.written), sequence);
    bytes = kHeaderSize + cursor.written;
    return {};
}

}  // namespace

std::string_view statusName(std::uint8_t code) {
    static constexpr std::string_view names[] = {"Ok",          "Truncated",      "FrameTooLarge", "TooLong",
                                                 "BadBool",     "BadEnum",        "BadVarint",     "BadUtf8",
                                                 "TrailingBytes", "BadBitmap",    "ReservedFlags", "UnknownType",
                                                 "WrongChannel", "BufferTooSmall"};
    return code < std::size(names) ? names[code] : "?";
}

std::size_t leb128Size(std::uint64_t value) {
    std::size_t n = 1;
    while (value >= 128) {
        value >>= 7;
        ++n;
    }
    return n;
}

Status writeToyMsgBody(const ToyMsg& m, BodyCursor& c) {
    if (!putU8(c, m.hasText ? 1 : 0) || !putU16(c, m.room)) return status(BufferTooSmall);
    if (m.kind > kMaxToyKind) return status(BadEnum, m.kind, 0, "ToyKind");
    if (!putU8(c, m.kind)) return status(BufferTooSmall);
    if (m.hasText) {
        const Status s = putBytes(c, m.text, m.textLength, kMaxText);
        if (!s.ok()) return s;
    }
    return putBytes(c, m.payload, m.payloadLength, kMaxToyPayload);
}

Status writeSigRefineRoomToneBody(const SigRefineRoomTone& m, BodyCursor& c) {
    if (!putU16(c, m.room)) return status(BufferTooSmall);
    const Status s = putBytes(c, m.text, m.textLength, kMaxText);
    if (!s.ok()) return s;
    return putBytes(c, m.payload, m.payloadLength, kMaxTonePayload);
}

Status encodeAdminEndRoomFrame(const CtlAdminEndRoom& m, std::uint32_t sequence, std::uint16_t flags,
                               std::uint8_t* buffer, std::uint64_t size, std::uint64_t& bytes) {
    if ((flags & kReservedFlags) != 0) return status(ReservedFlags, flags & kReservedFlags, 0);
    if (size < 18) return status(BufferTooSmall);
    buffer[12] = static_cast<std::uint8_t>(m.room);
    buffer[13] = static_cast<std::uint8_t>(m.room >> 8);
    for (int i = 0; i < 4; ++i) buffer[14 + i] = static_cast<std::uint8_t>(m.requestId >> (8 * i));
    putHeader(buffer, 1, 19, flags, 6, sequence);
    bytes = 18;
    return {};
}

Status encodeToyMsgFrame(const ToyMsg& m, std::uint32_t sequence, std::uint16_t flags, std::uint8_t* buffer,
                         std::uint64_t size, std::uint64_t& bytes) {
    return encodeFrame(6, 1, m, writeToyMsgBody, sequence, flags, buffer, size, bytes);
}

Status encodeRefineRoomToneFrame(const SigRefineRoomTone& m, std::uint32_t sequence, std::uint16_t flags,
                                 std::uint8_t* buffer, std::uint64_t size, std::uint64_t& bytes) {
    return encodeFrame(2, 6, m, writeSigRefineRoomToneBody, sequence, flags, buffer, size, bytes);
}

Status decodeRecordingRejected(const std::uint8_t* body, std::uint64_t length, SafetyRecordingRejected& out) {
    if (length < 2) return status(Truncated);
    out.field = static_cast<std::uint16_t>(body[0] | body[1] << 8);
    std::uint64_t reasonLength = 0;
    std::uint64_t at = 2;
    for (unsigned i = 0;; ++i) {
        if (at >= length) return status(Truncated);
        const std::uint8_t b = body[at++];
        if (i == 9 && (b & 0x7F) > 1) return status(BadVarint);
        reasonLength |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) != 0) {
            if (i == 9) return status(BadVarint);
            continue;
        }
        if (b == 0 && i != 0) return status(BadVarint);  // not the shortest form
        break;
    }
    if (reasonLength > kMaxReason) return status(TooLong, reasonLength, kMaxReason);
    if (length - at < reasonLength) return status(Truncated);
    out.reason = body + at;
    out.reasonLength = static_cast<std::size_t>(reasonLength);
    return {};
}

}  // namespace qm_proto_v2
