// The lane's TLS 1.3 client configuration on GnuTLS: either a public-key pin decides alone
// whether the server's certificate is accepted, or ordinary chain validation against trust
// anchors (the system store and at most one extra certificate) with the server name.
#pragma once

#include "records.h"

#include <gnutls/gnutls.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lean_quic {

inline constexpr const char* kLanePriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

using Pin = std::array<std::uint8_t, 32>;

enum class TlsSetupError { BadPin, BadRoot, Provider };
const char* tls_setup_error_text(TlsSetupError error);

// "sha256:" and 43 base64url characters; the last 2 bits of the last character are ignored.
std::optional<Pin> parse_pin(std::string_view text);

// SHA-256 of the certificate's SubjectPublicKeyInfo element, found with a minimal DER walk.
std::optional<Pin> spki_sha256(std::span<const std::uint8_t> certificate);

enum class ServerNameKind { Dns, IpLiteral, Invalid };
ServerNameKind classify_server_name(std::string_view name);

struct PinVerifier {
  Pin pin;
  std::shared_ptr<std::atomic<bool>> mismatch;
};

// Keeps a session's pin check reachable for as long as the session may handshake.
class SessionBinding {
 public:
  SessionBinding() = default;
  explicit SessionBinding(gnutls_session_t session) : session_(session) {}
  SessionBinding(SessionBinding&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
  SessionBinding& operator=(SessionBinding&& other) noexcept;
  SessionBinding(const SessionBinding&) = delete;
  SessionBinding& operator=(const SessionBinding&) = delete;
  ~SessionBinding();

 private:
  gnutls_session_t session_ = nullptr;
};

class LaneTls {
 public:
  ~LaneTls();
  LaneTls(const LaneTls&) = delete;
  LaneTls& operator=(const LaneTls&) = delete;

  // Applies priorities, credentials, the one ALPN name, the server name (SNI only for a DNS
  // name) and the certificate check to a client session. Returns a GnuTLS status; a server
  // name that is neither a DNS name nor an IP literal is refused. The binding must outlive
  // the session's handshake.
  int configure_session(gnutls_session_t session, SessionBinding& binding) const;

  bool pin_mode() const { return verifier_ != nullptr; }
  // Trust anchors loaded in anchor mode (system store plus the extra certificate).
  unsigned anchor_count() const { return anchors_; }
  const std::string& server_name() const { return server_name_; }

 private:
  friend std::variant<std::shared_ptr<LaneTls>, TlsSetupError> build_lane_tls(
      const LaneConfig&, std::shared_ptr<std::atomic<bool>>);
  LaneTls() = default;

  gnutls_priority_t priority_ = nullptr;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  std::vector<std::uint8_t> alpn_;
  std::string server_name_;
  std::shared_ptr<const PinVerifier> verifier_;
  unsigned anchors_ = 0;
};

std::variant<std::shared_ptr<LaneTls>, TlsSetupError> build_lane_tls(
    const LaneConfig& config, std::shared_ptr<std::atomic<bool>> pin_failed);

}  // namespace lean_quic
