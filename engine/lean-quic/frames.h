// What the lane puts on the wire or accepts from it: server protocol frame checks and
// splitting, the lane hello, the welcome's feature value, the stream-opening ping, datagram
// checks, close codes and the mapping of connection errors to reports.
#pragma once

#include "records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lean_quic {

inline constexpr std::size_t kFrameHeader = 12;
inline constexpr std::uint32_t kMaxFrameBody = 65524;
inline constexpr std::uint16_t kReservedFlagMask = 0xFFA0;
inline constexpr std::size_t kMaxDatagram = 1200;
inline constexpr std::size_t kMinDatagram = 4;
inline constexpr std::size_t kMaxResumeToken = 512;
inline constexpr std::size_t kMaxRecvSeq = 16;
inline constexpr std::string_view kLaneAlpn = "qm-v2q/1";

// Application close codes and the reasons the lane sends with them.
inline constexpr std::uint32_t kCloseNormal = 1000;
inline constexpr std::uint32_t kCloseSafetyLost = 4432;
inline constexpr std::string_view kReasonBye = "bye";
inline constexpr std::string_view kReasonNoWelcome = "no welcome";
inline constexpr std::string_view kReasonMainStreamLost = "main_stream_lost";
inline constexpr std::string_view kReasonSafetyStreamLost = "safety_stream_lost";

// The first item of every safety stream: sys.ping with the u64 value 1.
inline constexpr std::array<std::uint8_t, 20> kStreamOpeningPing = {
    0x00, 0x03, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

std::vector<std::uint8_t> encode_lane_hello(const LaneConfig& config);

enum class SplitStatus { Frame, NeedMore, BadFlags, TooLong };

struct SplitResult {
  SplitStatus status;
  std::vector<std::uint8_t> frame;  // the whole frame when status is Frame
};

// Takes one whole frame off the front of the receive buffer, if one is there.
SplitResult split_frame(std::vector<std::uint8_t>& buffer);

bool check_outgoing_frame(std::span<const std::uint8_t> frame);

// Unsigned LEB128 at the cursor, at most 10 bytes; the cursor moves past it on success.
std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t>& cursor);
void write_varint(std::vector<std::uint8_t>& out, std::uint64_t value);

std::optional<std::uint32_t> read_welcome_features(std::span<const std::uint8_t> frame);

enum class DatagramKind : std::uint8_t { Media, Control };

struct DatagramClass {
  DatagramKind kind;
  std::uint8_t type;
};

// Reject codes of classify_datagram.
enum DatagramReject : std::uint8_t {
  kRejectShort = 0,
  kRejectLong = 1,
  kRejectType = 2,
  kRejectMediaType = 3,
  kRejectExtension = 4,
  kRejectPayload = 5,
  kRejectControlType = 6,
  kRejectControlShape = 7,
};

struct DatagramVerdict {
  std::optional<DatagramClass> accepted;
  std::uint8_t reject = 0;  // meaningful only when not accepted
};

DatagramVerdict classify_datagram(std::span<const std::uint8_t> datagram);

// A QUIC connection error as the lane sees it when a connection ends.
struct ConnectionError {
  enum class Kind { ApplicationClose, IdleTimeout, ClosedLocally, Other };
  Kind kind = Kind::Other;
  std::uint64_t code = 0;                // the server's application close code
  std::vector<std::uint8_t> reason;      // the server's close reason bytes
  std::string description;               // the QUIC implementation's description
};

struct ConnectionErrorReport {
  std::string text;
  std::uint32_t code = 0;
  bool by_peer = false;
  FailureKind failure_kind = kFailRefused;  // the kind when the welcome has not arrived
};

ConnectionErrorReport describe_connection_error(const ConnectionError& error);

// Bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace lean_quic
