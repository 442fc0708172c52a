// Runtime certificates and an in-process GnuTLS TLS 1.3 server for the lane's TLS tests.
#pragma once

#include "tls.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lean_quic_test {

using Bytes = std::vector<std::uint8_t>;

inline void check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rc));
}

struct CertOptions {
  std::string dns_name = "localhost";
  std::string ip;  // an IP address SAN when not empty
  bool expired = false;
  bool ca = false;
  bool version1 = false;

  CertOptions& name(std::string n) { dns_name = std::move(n); return *this; }
  CertOptions& address(std::string a) { ip = std::move(a); return *this; }
  CertOptions& as_expired() { expired = true; return *this; }
  CertOptions& as_ca() { ca = true; return *this; }
  CertOptions& as_version1() { version1 = true; return *this; }
};

class Credential {
 public:
  Credential() {
    check(gnutls_x509_privkey_init(&key_), "privkey");
    check(gnutls_x509_privkey_generate(key_, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          "generate");
    check(gnutls_x509_crt_init(&crt_), "crt");
  }
  ~Credential() {
    gnutls_x509_crt_deinit(crt_);
    gnutls_x509_privkey_deinit(key_);
  }
  Credential(const Credential&) = delete;
  Credential& operator=(const Credential&) = delete;

  // Self-signed when issuer is null.
  void issue(const CertOptions& options, const Credential* issuer, unsigned serial) {
    const std::time_t now = std::time(nullptr);
    check(gnutls_x509_crt_set_version(crt_, options.version1 ? 1 : 3), "version");
    unsigned char serial_bytes[4] = {0, 0, static_cast<unsigned char>(serial >> 8), static_cast<unsigned char>(serial)};
    check(gnutls_x509_crt_set_serial(crt_, serial_bytes, sizeof serial_bytes), "serial");
    check(gnutls_x509_crt_set_activation_time(crt_, options.expired ? now - 86400 * 10 : now - 3600), "activation");
    check(gnutls_x509_crt_set_expiration_time(crt_, options.expired ? now - 86400 : now + 86400), "expiration");
    const std::string cn = options.ca ? "Lane Test CA" : options.dns_name;
    check(gnutls_x509_crt_set_dn_by_oid(crt_, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(), cn.size()), "dn");
    check(gnutls_x509_crt_set_key(crt_, key_), "key");
    if (!options.version1) {
      if (options.ca) {
        check(gnutls_x509_crt_set_basic_constraints(crt_, 1, -1), "constraints");
        check(gnutls_x509_crt_set_key_usage(crt_, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN), "usage");
      } else {
        check(gnutls_x509_crt_set_basic_constraints(crt_, 0, -1), "constraints");
        check(gnutls_x509_crt_set_key_usage(crt_, GNUTLS_KEY_DIGITAL_SIGNATURE), "usage");
        check(gnutls_x509_crt_set_subject_alt_name(crt_, GNUTLS_SAN_DNSNAME, options.dns_name.data(),
                                                   options.dns_name.size(), GNUTLS_FSAN_SET),
              "san");
        if (!options.ip.empty()) {
          unsigned char address[16];
          const int family = options.ip.find(':') == std::string::npos ? AF_INET : AF_INET6;
          inet_pton(family, options.ip.c_str(), address);
          check(gnutls_x509_crt_set_subject_alt_name(crt_, GNUTLS_SAN_IPADDRESS, address,
                                                     family == AF_INET ? 4 : 16, GNUTLS_FSAN_APPEND),
                "ip san");
        }
      }
    }
    const Credential& signer = issuer ? *issuer : *this;
    check(gnutls_x509_crt_sign2(crt_, signer.crt_, signer.key_, GNUTLS_DIG_SHA256, 0), "sign");
  }

  Bytes der() const {
    gnutls_datum_t out{};
    check(gnutls_x509_crt_export2(crt_, GNUTLS_X509_FMT_DER, &out), "export");
    Bytes bytes(out.data, out.data + out.size);
    gnutls_free(out.data);
    return bytes;
  }

  // The key digest as GnuTLS computes it: SHA-256 over the exported SubjectPublicKeyInfo.
  lean_quic::Pin gnutls_key_digest() const {
    gnutls_pubkey_t pub;
    check(gnutls_pubkey_init(&pub), "pubkey");
    check(gnutls_pubkey_import_x509(pub, crt_, 0), "import");
    gnutls_datum_t spki{};
    check(gnutls_pubkey_export2(pub, GNUTLS_X509_FMT_DER, &spki), "export spki");
    lean_quic::Pin digest{};
    check(gnutls_hash_fast(GNUTLS_DIG_SHA256, spki.data, spki.size, digest.data()), "hash");
    gnutls_free(spki.data);
    gnutls_pubkey_deinit(pub);
    return digest;
  }

  gnutls_x509_crt_t crt() const { return crt_; }
  gnutls_x509_privkey_t key() const { return key_; }

 private:
  gnutls_x509_privkey_t key_ = nullptr;
  gnutls_x509_crt_t crt_ = nullptr;
};

inline std::string pin_text(const lean_quic::Pin& pin) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out = "sha256:";
  std::uint32_t bits = 0;
  int count = 0;
  for (std::uint8_t byte : pin) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

struct HandshakeOutcome {
  int client_rc = 0;
  int alert = -1;            // alert the client received, -1 for none
  std::string sni;           // the name the server saw, empty for none
  bool server_ok = false;
};

// Runs one TLS 1.3 handshake between the lane's client configuration and a GnuTLS server
// that speaks only "qm-v2q/1", over a connected socket pair inside the process.
inline HandshakeOutcome run_handshake(const lean_quic::LaneTls& tls, const Credential& leaf,
                                      const Credential* chain_ca = nullptr) {
  std::signal(SIGPIPE, SIG_IGN);  // a side may write its alert after the other side has gone
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
  HandshakeOutcome outcome;

  gnutls_certificate_credentials_t server_cred;
  check(gnutls_certificate_allocate_credentials(&server_cred), "server cred");
  std::vector<gnutls_x509_crt_t> chain{leaf.crt()};
  if (chain_ca) chain.push_back(chain_ca->crt());
  check(gnutls_certificate_set_x509_key(server_cred, chain.data(), static_cast<int>(chain.size()), leaf.key()),
        "server key");

  std::thread server([&] {
    gnutls_session_t s;
    gnutls_init(&s, GNUTLS_SERVER);
    gnutls_priority_set_direct(s, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
    gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, server_cred);
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("qm-v2q/1")), 8};
    gnutls_alpn_set_protocols(s, &alpn, 1, GNUTLS_ALPN_MANDATORY);
    gnutls_transport_set_int(s, fds[1]);
    int rc;
    do rc = gnutls_handshake(s);
    while (rc < 0 && !gnutls_error_is_fatal(rc));
    if (rc < 0) gnutls_alert_send_appropriate(s, rc);
    char name[256];
    std::size_t name_len = sizeof name;
    unsigned type = 0;
    if (gnutls_server_name_get(s, name, &name_len, &type, 0) == 0) outcome.sni.assign(name, name_len);
    outcome.server_ok = rc == 0;
    shutdown(fds[1], SHUT_RDWR);
    gnutls_deinit(s);
  });

  gnutls_session_t c;
  gnutls_init(&c, GNUTLS_CLIENT);
  lean_quic::SessionBinding binding;
  outcome.client_rc = tls.configure_session(c, binding);
  if (outcome.client_rc == 0) {
    gnutls_transport_set_int(c, fds[0]);
    int rc;
    do rc = gnutls_handshake(c);
    while (rc < 0 && !gnutls_error_is_fatal(rc));
    outcome.client_rc = rc;
    if (rc == GNUTLS_E_FATAL_ALERT_RECEIVED) outcome.alert = gnutls_alert_get(c);
  }
  shutdown(fds[0], SHUT_RDWR);
  server.join();
  gnutls_deinit(c);
  close(fds[0]);
  close(fds[1]);
  gnutls_certificate_free_credentials(server_cred);
  return outcome;
}

}  // namespace lean_quic_test
