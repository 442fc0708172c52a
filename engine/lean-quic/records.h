// The QUIC lane's shared vocabulary: status codes, record kinds and sizes, the interface
// version and the three plain records that cross the lane's function interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lean_quic {

// Statuses the lane returns itself (the shared table holds more, see status_text).
enum Status : std::int32_t {
  kNothingPending = 1,
  kOk = 0,
  kNullArgument = -1,
  kInvalidArgument = -2,
  kBufferTooSmall = -3,
  kInputTooLarge = -4,
  kBadHandle = -5,
  kPanic = -6,
  kVersionMismatch = -8,
  kNotEstablished = -10,
  kSessionClosed = -11,
  kSendQueueFull = -17,
  kSocketOrThread = -25,
  kRateLimited = -27,
};

inline constexpr std::uint32_t kAbiVersion = 0x00010006;

// Record kinds of this lane; the other kinds 1..18 belong to the peer-transport table.
inline constexpr std::uint32_t kKindConfig = 14;
inline constexpr std::uint32_t kKindEvent = 15;
inline constexpr std::uint32_t kKindStats = 16;

const char* status_text(std::int32_t code);
std::uint32_t struct_size(std::uint32_t kind);

struct LeanQuicConfig {
  std::uint32_t struct_size;
  std::uint32_t flags;  // bit 0: no_system_roots
  const char* host;
  const char* server_name;
  const char* credential;
  std::uint64_t credential_len;
  const char* pin;
  const std::uint8_t* extra_root;
  std::uint64_t extra_root_len;
  const char* alpn;
  const char* client_label;
  const char* hello_extra;
  std::uint16_t port;
  std::uint8_t hello_byte;
  std::uint8_t auth_kind;
  std::uint32_t datagram_class_rate;
  std::uint32_t datagram_class_burst;
  std::uint32_t datagram_total_rate;
  std::uint32_t handshake_timeout_ms;
  std::uint32_t welcome_timeout_ms;
  std::uint64_t reserved;
  // version 2 (struct_size >= 152)
  const std::uint8_t* resume_token;
  std::uint64_t resume_token_len;
  const std::uint32_t* recv_seqs;
  std::uint32_t recv_seq_count;
  std::uint32_t padding;
  // version 3 (struct_size >= 168)
  const char* session_token;
  std::uint64_t session_token_len;
};

inline constexpr std::uint32_t kConfigFlagNoSystemRoots = 1u << 0;
inline constexpr std::uint32_t kConfigSizeV1 = 120;
inline constexpr std::uint32_t kConfigSizeV2 = 152;
inline constexpr std::uint32_t kConfigSizeV3 = 168;

static_assert(offsetof(LeanQuicConfig, struct_size) == 0);
static_assert(offsetof(LeanQuicConfig, flags) == 4);
static_assert(offsetof(LeanQuicConfig, host) == 8);
static_assert(offsetof(LeanQuicConfig, server_name) == 16);
static_assert(offsetof(LeanQuicConfig, credential) == 24);
static_assert(offsetof(LeanQuicConfig, credential_len) == 32);
static_assert(offsetof(LeanQuicConfig, pin) == 40);
static_assert(offsetof(LeanQuicConfig, extra_root) == 48);
static_assert(offsetof(LeanQuicConfig, extra_root_len) == 56);
static_assert(offsetof(LeanQuicConfig, alpn) == 64);
static_assert(offsetof(LeanQuicConfig, client_label) == 72);
static_assert(offsetof(LeanQuicConfig, hello_extra) == 80);
static_assert(offsetof(LeanQuicConfig, port) == 88);
static_assert(offsetof(LeanQuicConfig, hello_byte) == 90);
static_assert(offsetof(LeanQuicConfig, auth_kind) == 91);
static_assert(offsetof(LeanQuicConfig, datagram_class_rate) == 92);
static_assert(offsetof(LeanQuicConfig, datagram_class_burst) == 96);
static_assert(offsetof(LeanQuicConfig, datagram_total_rate) == 100);
static_assert(offsetof(LeanQuicConfig, handshake_timeout_ms) == 104);
static_assert(offsetof(LeanQuicConfig, welcome_timeout_ms) == 108);
static_assert(offsetof(LeanQuicConfig, reserved) == 112);
static_assert(offsetof(LeanQuicConfig, resume_token) == 120);
static_assert(offsetof(LeanQuicConfig, resume_token_len) == 128);
static_assert(offsetof(LeanQuicConfig, recv_seqs) == 136);
static_assert(offsetof(LeanQuicConfig, recv_seq_count) == 144);
static_assert(offsetof(LeanQuicConfig, padding) == 148);
static_assert(offsetof(LeanQuicConfig, session_token) == 152);
static_assert(offsetof(LeanQuicConfig, session_token_len) == 160);
static_assert(sizeof(LeanQuicConfig) == 168);

struct LeanQuicEvent {
  std::uint32_t struct_size;
  std::uint32_t kind;
  std::uint32_t flag;
  std::uint32_t code;
  std::uint32_t value;
  std::uint32_t payload_len;
};
static_assert(offsetof(LeanQuicEvent, struct_size) == 0);
static_assert(offsetof(LeanQuicEvent, kind) == 4);
static_assert(offsetof(LeanQuicEvent, flag) == 8);
static_assert(offsetof(LeanQuicEvent, code) == 12);
static_assert(offsetof(LeanQuicEvent, value) == 16);
static_assert(offsetof(LeanQuicEvent, payload_len) == 20);
static_assert(sizeof(LeanQuicEvent) == 24);

struct LeanQuicStats {
  std::uint32_t struct_size;
  std::uint32_t state;
  std::uint32_t welcome_value;
  std::uint32_t max_datagram;
  std::uint64_t rtt_us;
  std::uint64_t frames_received;
  std::uint64_t frames_sent;
  std::uint64_t datagrams_sent;
  std::uint64_t datagrams_throttled;
  std::uint64_t datagram_send_errors;
  std::uint64_t datagrams_received;
  std::uint64_t datagrams_rejected;
  std::uint64_t datagrams_overwritten;
};
static_assert(offsetof(LeanQuicStats, struct_size) == 0);
static_assert(offsetof(LeanQuicStats, state) == 4);
static_assert(offsetof(LeanQuicStats, welcome_value) == 8);
static_assert(offsetof(LeanQuicStats, max_datagram) == 12);
static_assert(offsetof(LeanQuicStats, rtt_us) == 16);
static_assert(offsetof(LeanQuicStats, frames_received) == 24);
static_assert(offsetof(LeanQuicStats, frames_sent) == 32);
static_assert(offsetof(LeanQuicStats, datagrams_sent) == 40);
static_assert(offsetof(LeanQuicStats, datagrams_throttled) == 48);
static_assert(offsetof(LeanQuicStats, datagram_send_errors) == 56);
static_assert(offsetof(LeanQuicStats, datagrams_received) == 64);
static_assert(offsetof(LeanQuicStats, datagrams_rejected) == 72);
static_assert(offsetof(LeanQuicStats, datagrams_overwritten) == 80);
static_assert(sizeof(LeanQuicStats) == 88);

// Event kinds of LeanQuicEvent.kind.
enum EventKind : std::uint8_t {
  kEventHelloSent = 1,
  kEventWelcome = 2,
  kEventFrame = 3,
  kEventEstablished = 4,
  kEventSafetyLost = 5,
  kEventClosed = 6,
  kEventFailed = 7,
};

// Failure kinds carried in `code` of a failed event.
enum FailureKind : std::uint32_t {
  kFailResolve = 1,
  kFailHandshake = 2,
  kFailPin = 3,
  kFailTimeout = 4,
  kFailRefused = 5,
  kFailAlpn = 6,
  kFailConfig = 7,
};

// The lane's own copy of its configuration. Secrets (credential, resume and session token)
// are wiped when the copy goes.
struct LaneConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string credential;
  std::string client_label = "lean-quic/1";
  std::vector<std::uint32_t> recv_seqs;
  std::vector<std::vector<std::uint8_t>> extra_roots;
  std::optional<std::string> pin;
  bool use_os_roots = true;
  std::vector<std::uint8_t> alpn{'q', 'm', '-', 'v', '2', 'q', '/', '1'};
  std::optional<std::string> server_name;
  std::optional<std::string> hello_extra;
  std::optional<std::vector<std::uint8_t>> resume_token;
  std::optional<std::string> session_token;
  std::chrono::milliseconds handshake_timeout{4000};
  std::chrono::milliseconds welcome_timeout{5000};
  std::chrono::milliseconds keep_alive{10000};
  std::uint32_t datagram_class_rate = 120;
  std::uint32_t datagram_class_burst = 30;
  std::uint32_t datagram_total_rate = 600;
  std::uint8_t hello_byte = 0;
  std::uint8_t auth_kind = 0;

  LaneConfig() = default;
  LaneConfig(const LaneConfig&) = default;
  LaneConfig& operator=(const LaneConfig&) = default;
  LaneConfig(LaneConfig&&) = default;
  LaneConfig& operator=(LaneConfig&&) = default;
  ~LaneConfig();
};

LaneConfig lane_config_defaults(std::string host, std::uint16_t port, std::string credential);

// Overwrites the bytes of a secret so that they do not linger in freed memory.
void wipe(std::string& secret);
void wipe(std::vector<std::uint8_t>& secret);

}  // namespace lean_quic

// The lane's informational functions (internal to the engine library; hidden symbols).
extern "C" {
std::uint32_t lean_quic_abi_version(void);
std::uint32_t lean_quic_struct_size(std::uint32_t kind);
const char* lean_quic_status_text(std::int32_t code);
}
