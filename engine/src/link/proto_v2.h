#pragma once
// The room and account server's binary protocol as the engine's server link writes and reads it:
// the status of every encoder and decoder, the 12-byte frame header, and the few message bodies
// the engine's room session sends (ctl.adminEndRoom, toy.msg, sig.refineRoomTone) or reads
// (safety.recordingRejected). All integers are little-endian; lengths are unsigned LEB128.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm_proto_v2 {

enum StatusCode : std::uint8_t {
    Ok = 0,
    Truncated = 1,
    FrameTooLarge = 2,
    TooLong = 3,
    BadBool = 4,
    BadEnum = 5,
    BadVarint = 6,
    BadUtf8 = 7,
    TrailingBytes = 8,
    BadBitmap = 9,
    ReservedFlags = 10,
    UnknownType = 11,
    WrongChannel = 12,
    BufferTooSmall = 13,
};

struct Status {
    std::uint8_t code = Ok;
    std::uint64_t value = 0;  // the offending value
    std::uint64_t limit = 0;  // the limit it broke
    const char* context = nullptr;  // the enumeration's name for BadEnum
    bool ok() const { return code == Ok; }
};

// The name the link prints for a code; "?" for an unknown one.
std::string_view statusName(std::uint8_t code);

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::uint64_t kMaxBody = 65524;
inline constexpr std::uint16_t kReservedFlags = 0xFFA0;

// Bytes of an unsigned LEB128 number.
std::size_t leb128Size(std::uint64_t value);

// Where a body writer writes: destination, capacity and bytes written so far.
struct BodyCursor {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    std::size_t written = 0;
};

struct CtlAdminEndRoom {
    std::uint16_t room = 0;
    std::uint32_t requestId = 0;
};

enum ToyKind : std::uint8_t { TOY_BALL = 0, TOY_STOP = 5 };
inline constexpr std::uint8_t kMaxToyKind = 6;

struct ToyMsg {
    std::uint16_t room = 0;
    std::uint8_t kind = 0;
    const std::uint8_t* text = nullptr;
    std::size_t textLength = 0;
    bool hasText = false;
    const std::uint8_t* payload = nullptr;
    std::size_t payloadLength = 0;
};

struct SigRefineRoomTone {
    std::uint16_t room = 0;
    const std::uint8_t* text = nullptr;
    std::size_t textLength = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t payloadLength = 0;
};

struct SafetyRecordingRejected {
    std::uint16_t field = 0;
    const std::uint8_t* reason = nullptr;  // a view into the frame body
    std::size_t reasonLength = 0;
};

Status writeToyMsgBody(const ToyMsg& message, BodyCursor& cursor);
Status writeSigRefineRoomToneBody(const SigRefineRoomTone& message, BodyCursor& cursor);

// Whole frames into buffer[0, size); `bytes` is set to the frame's length on Ok. No partial
// header is written on a failure.
Status encodeAdminEndRoomFrame(const CtlAdminEndRoom& message, std::uint32_t sequence, std::uint16_t flags,
                               std::uint8_t* buffer, std::uint64_t size, std::uint64_t& bytes);
Status encodeToyMsgFrame(const ToyMsg& message, std::uint32_t sequence, std::uint16_t flags, std::uint8_t* buffer,
                         std::uint64_t size, std::uint64_t& bytes);
Status encodeRefineRoomToneFrame(const SigRefineRoomTone& message, std::uint32_t sequence, std::uint16_t flags,
                                 std::uint8_t* buffer, std::uint64_t size, std::uint64_t& bytes);

// The body of safety.recordingRejected; the field is filled once 2 bytes are there, the reason
// only on Ok.
Status decodeRecordingRejected(const std::uint8_t* body, std::uint64_t length, SafetyRecordingRejected& out);

}  // namespace qm_proto_v2
