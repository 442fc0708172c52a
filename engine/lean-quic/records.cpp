#include "records.h"

#include <array>
#include <string.h>

namespace lean_quic {

namespace {

// Texts of the status table shared with the peer-transport library, index = -code + 1.
constexpr std::array<const char*, 31> kStatusTexts = {
    "nothing pending",
    "ok",
    "null argument",
    "invalid argument",
    "buffer too small",
    "input too large",
    "invalid, destroyed or wrong-kind handle",
    "internal panic contained at the boundary",
    "re-entrant call on the same session from its own callback",
    "ABI version or struct size mismatch",
    nullptr,  // -9 has no text of its own
    "session not established",
    "session closed",
    "session blocked",
    "tactile output muted (kill-switch engaged)",
    "counter or tick must increase",
    "audio tick must be session-relative: first frame below 16384, then at most 16384 ahead",
    "counter exhausted, rekey required",
    "send queue full",
    "control channel down, capture refused",
    "rekey already in progress",
    "only the initiator starts a rekey",
    "handshake error",
    "identity callback failed",
    "malformed or out-of-range value",
    "no signature request pending",
    "socket or thread could not be created",
    "no ICE path selected yet",
    "datagram dropped by the rate budget",
    "signalling without a session id (sid): the initiator must carry it",
    "session id differs between the peers (it is part of the handshake prologue)",
};

constexpr std::array<std::uint32_t, 19> kStructSizes = {
    0, 240, 88, 88, 248, 104, 64, 12, 8, 8, 96, 184, 4, 8, 168, 24, 88, 72, 32,
};

}  // namespace

const char* status_text(std::int32_t code) {
  if (code > 1 || code < -29) return "unknown status";
  const char* text = kStatusTexts[static_cast<std::size_t>(1 - code)];
  return text ? text : "unknown status";
}

std::uint32_t struct_size(std::uint32_t kind) {
  return kind < kStructSizes.size() ? kStructSizes[kind] : 0;
}

// The whole allocation is overwritten, not only the current length: a shorter value may have
// replaced a longer one in the same buffer.
void wipe(std::string& secret) {
  secret.resize(secret.capacity());
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

void wipe(std::vector<std::uint8_t>& secret) {
  secret.resize(secret.capacity());
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

LaneConfig::~LaneConfig() {
  wipe(credential);
  if (resume_token) wipe(*resume_token);
  if (session_token) wipe(*session_token);
}

LaneConfig lane_config_defaults(std::string host, std::uint16_t port, std::string credential) {
  LaneConfig config;
  config.host = std::move(host);
  config.port = port;
  config.credential = std::move(credential);
  return config;
}

}  // namespace lean_quic

extern "C" {
std::uint32_t lean_quic_abi_version(void) { return lean_quic::kAbiVersion; }
std::uint32_t lean_quic_struct_size(std::uint32_t kind) { return lean_quic::struct_size(kind); }
const char* lean_quic_status_text(std::int32_t code) { return lean_quic::status_text(code); }
}
