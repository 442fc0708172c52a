#include "tls.h"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <arpa/inet.h>

#include <map>
#include <mutex>

namespace lean_quic {

namespace {

// GnuTLS gives a session's verify function nothing but the session, and its user pointer
// belongs to the QUIC layer, so pin checks are found through this registry.
std::mutex registry_mutex;
std::map<gnutls_session_t, std::shared_ptr<const PinVerifier>>& registry() {
  static std::map<gnutls_session_t, std::shared_ptr<const PinVerifier>> sessions;
  return sessions;
}

std::shared_ptr<const PinVerifier> verifier_for(gnutls_session_t session) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(session);
  return it == registry().end() ? nullptr : it->second;
}

bool same_pin(const Pin& a, const Pin& b) {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

int check_pin(gnutls_session_t session) {
  auto verifier = verifier_for(session);
  if (!verifier) return GNUTLS_E_CERTIFICATE_ERROR;
  unsigned count = 0;
  const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
  if (peers && count > 0) {
    auto digest = spki_sha256({peers[0].data, peers[0].size});
    if (digest && same_pin(*digest, verifier->pin)) return 0;
  }
  verifier->mismatch->store(true);
  return GNUTLS_E_CERTIFICATE_ERROR;  // certificate does not match the pin
}

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

struct Element {
  std::size_t header;  // offset of the content from the element's start
  std::size_t total;   // header plus content
  std::uint8_t tag;
};

// One tag-length-value at the start of the input, refused unless it lies inside it.
std::optional<Element> read_element(std::span<const std::uint8_t> in) {
  if (in.size() < 2) return std::nullopt;
  const std::uint8_t first = in[1];
  std::size_t header = 2;
  std::uint64_t length = 0;
  if (first < 0x80) {
    length = first;
  } else if (first >= 0x81 && first <= 0x84) {
    const std::size_t bytes = first & 0x7F;
    if (in.size() < 2 + bytes) return std::nullopt;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | in[2 + i];
    header += bytes;
  } else {
    return std::nullopt;
  }
  if (length > in.size() - header) return std::nullopt;
  return Element{header, header + static_cast<std::size_t>(length), in[0]};
}

bool valid_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  char previous = '.';
  for (char c : name) {
    if (c == '.') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
      if (!ok || (c == '-' && label == 0) || ++label > 63) return false;
    }
    previous = c;
  }
  return label > 0 && previous != '-';
}

}  // namespace

const char* tls_setup_error_text(TlsSetupError error) {
  switch (error) {
    case TlsSetupError::BadPin: return "BadPin";
    case TlsSetupError::BadRoot: return "BadRoot";
    case TlsSetupError::Provider: return "Provider";
  }
  return "Provider";
}

std::optional<Pin> parse_pin(std::string_view text) {
  if (text.size() != 50 || text.substr(0, 7) != "sha256:") return std::nullopt;
  Pin pin{};
  std::size_t out = 0;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text.substr(7)) {
    const int value = base64url_value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      if (out == pin.size()) break;  // only the 2 ignored bits remain
      pin[out++] = static_cast<std::uint8_t>(bits >> count);
    }
  }
  if (out != pin.size()) return std::nullopt;
  return pin;
}

std::optional<Pin> spki_sha256(std::span<const std::uint8_t> der) {
  auto certificate = read_element(der);
  if (!certificate || certificate->tag != 0x30) return std::nullopt;
  auto inside = der.subspan(certificate->header, certificate->total - certificate->header);
  auto tbs = read_element(inside);
  if (!tbs || tbs->tag != 0x30) return std::nullopt;
  auto cursor = inside.subspan(tbs->header, tbs->total - tbs->header);
  auto first = read_element(cursor);
  if (!first) return std::nullopt;
  if (first->tag == 0xA0) cursor = cursor.subspan(first->total);
  for (int i = 0; i < 5; ++i) {
    auto skipped = read_element(cursor);
    if (!skipped || skipped->total >= cursor.size()) return std::nullopt;
    cursor = cursor.subspan(skipped->total);
  }
  auto spki = read_element(cursor);
  if (!spki || spki->tag != 0x30) return std::nullopt;
  Pin digest{};
  if (gnutls_hash_fast(GNUTLS_DIG_SHA256, cursor.data(), spki->total, digest.data()) != 0) return std::nullopt;
  return digest;
}

ServerNameKind classify_server_name(std::string_view name) {
  const std::string text(name);
  unsigned char address[16];
  if (inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1)
    return ServerNameKind::IpLiteral;
  return valid_dns_name(name) ? ServerNameKind::Dns : ServerNameKind::Invalid;
}

SessionBinding& SessionBinding::operator=(SessionBinding&& other) noexcept {
  if (this != &other) {
    SessionBinding dropped(std::move(*this));
    session_ = std::exchange(other.session_, nullptr);
  }
  return *this;
}

SessionBinding::~SessionBinding() {
  if (!session_) return;
  std::lock_guard lock(registry_mutex);
  registry().erase(session_);
}

LaneTls::~LaneTls() {
  if (priority_) gnutls_priority_deinit(priority_);
  if (credentials_) gnutls_certificate_free_credentials(credentials_);
}

int LaneTls::configure_session(gnutls_session_t session, SessionBinding& binding) const {
  const ServerNameKind kind = classify_server_name(server_name_);
  if (kind == ServerNameKind::Invalid) return GNUTLS_E_INVALID_REQUEST;
  int rc = gnutls_priority_set(session, priority_);
  if (rc == 0) rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_);
  if (rc == 0) {
    gnutls_datum_t alpn{const_cast<unsigned char*>(alpn_.data()), static_cast<unsigned>(alpn_.size())};
    rc = gnutls_alpn_set_protocols(session, &alpn, 1, 0);
  }
  if (rc == 0 && kind == ServerNameKind::Dns)
    rc = gnutls_server_name_set(session, GNUTLS_NAME_DNS, server_name_.data(), server_name_.size());
  if (rc != 0) return rc;
  if (verifier_) {
    {
      std::lock_guard lock(registry_mutex);
      registry()[session] = verifier_;
    }
    binding = SessionBinding(session);
    gnutls_session_set_verify_function(session, check_pin);
  } else {
    gnutls_session_set_verify_cert(session, server_name_.c_str(), 0);
  }
  return 0;
}

std::variant<std::shared_ptr<LaneTls>, TlsSetupError> build_lane_tls(
    const LaneConfig& config, std::shared_ptr<std::atomic<bool>> pin_failed) {
  std::shared_ptr<LaneTls> tls(new LaneTls());
  const char* error_at = nullptr;
  if (gnutls_priority_init(&tls->priority_, kLanePriority, &error_at) != 0) {
    tls->priority_ = nullptr;
    return TlsSetupError::Provider;
  }
  if (gnutls_certificate_allocate_credentials(&tls->credentials_) != 0) {
    tls->credentials_ = nullptr;
    return TlsSetupError::Provider;
  }
  tls->alpn_ = config.alpn;
  tls->server_name_ = config.server_name.value_or(config.host);
  if (config.pin) {
    auto pin = parse_pin(*config.pin);
    if (!pin) return TlsSetupError::BadPin;
    tls->verifier_ = std::make_shared<const PinVerifier>(PinVerifier{*pin, std::move(pin_failed)});
    return tls;
  }
  if (config.use_os_roots) {
    const int added = gnutls_certificate_set_x509_system_trust(tls->credentials_);
    if (added > 0) tls->anchors_ += static_cast<unsigned>(added);
  }
  for (const auto& root : config.extra_roots) {
    if (root.empty()) return TlsSetupError::BadRoot;
    gnutls_datum_t datum{const_cast<unsigned char*>(root.data()), static_cast<unsigned>(root.size())};
    const int added = gnutls_certificate_set_x509_trust_mem(tls->credentials_, &datum, GNUTLS_X509_FMT_DER);
    if (added <= 0) return TlsSetupError::BadRoot;
    tls->anchors_ += static_cast<unsigned>(added);
  }
  return tls;
}

}  // namespace lean_quic
