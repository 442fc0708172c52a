#include "tls.h"
#include "tls_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace lean_quic;
using namespace lean_quic_test;

const std::string kZeroPin = "sha256:" + std::string(43, 'A');

TEST(LanePins, ParseTable) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {kZeroPin, true},
      {kZeroPin.substr(0, 49), false},
      {kZeroPin + "A", false},
      {"SHA256:" + std::string(43, 'A'), false},
      {"sha256:" + std::string(42, 'A') + "+", false},
      {"sha256:" + std::string(42, 'A') + "/", false},
      {"sha256:" + std::string(42, 'A') + "=", false},
      {"sha256:" + std::string(42, '_') + "-", true},
      {"sha256 " + std::string(43, 'A'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pin(c.text).has_value(), c.ok) << c.text;

  // Every alphabet character decodes to its 6-bit value.
  const auto all = parse_pin("sha256:ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopq");
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0], 0x00);
  EXPECT_EQ((*all)[1], 0x10);
  EXPECT_EQ((*all)[2], 0x83);
  // The last byte joins the low 4 bits of '-' (62) and the high 4 bits of '_' (63).
  const auto tail = parse_pin("sha256:" + std::string(41, 'A') + "-_").value_or(Pin{});
  EXPECT_EQ(tail[31], 0xEF);
}

TEST(LanePins, LastTwoBitsIgnored) {
  // 'A' = 000000, 'B' = 000001, 'C' = 000010, 'D' = 000011: same first 4 bits.
  const auto a = parse_pin("sha256:" + std::string(42, 'x') + "A");
  for (char last : {'B', 'C', 'D'}) EXPECT_EQ(parse_pin("sha256:" + std::string(42, 'x') + last), a);
  EXPECT_NE(parse_pin("sha256:" + std::string(42, 'x') + "E"), a);
}

TEST(LanePins, SpkiDigestMatchesGnutls) {
  Credential ca;
  ca.issue(CertOptions().as_ca(), nullptr, 1);
  Credential leaf;
  leaf.issue(CertOptions(), &ca, 2);
  EXPECT_EQ(spki_sha256(leaf.der()), leaf.gnutls_key_digest());
  EXPECT_EQ(spki_sha256(ca.der()), ca.gnutls_key_digest());
  EXPECT_EQ(parse_pin(pin_text(leaf.gnutls_key_digest())), leaf.gnutls_key_digest());

  Credential v1;
  v1.issue(CertOptions().as_version1(), nullptr, 3);
  const Bytes der = v1.der();
  // The signed part starts straight with the serial (INTEGER), not the explicit version.
  const std::size_t tbs = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
  const std::size_t first = tbs + (der[tbs + 1] < 0x80 ? 2 : 2 + (der[tbs + 1] & 0x7F));
  ASSERT_EQ(der[first], 0x02);
  EXPECT_EQ(spki_sha256(der), v1.gnutls_key_digest());
}

TEST(LanePins, SpkiWalkRefusals) {
  Credential leaf;
  leaf.issue(CertOptions(), nullptr, 4);
  const Bytes der = leaf.der();
  EXPECT_FALSE(spki_sha256({}));
  for (std::size_t cut : {std::size_t{1}, std::size_t{10}, der.size() / 2, der.size() - 1})
    EXPECT_FALSE(spki_sha256(std::span(der).first(cut))) << cut;
  Bytes not_sequence = der;
  not_sequence[0] = 0x31;
  EXPECT_FALSE(spki_sha256(not_sequence));
  // The five-byte length form is refused even when the length fits.
  Bytes long_form{0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x03, 0x30, 0x01, 0x00};
  EXPECT_FALSE(spki_sha256(long_form));
  Bytes indefinite{0x30, 0x80, 0x00, 0x00};
  EXPECT_FALSE(spki_sha256(indefinite));
}

TEST(LanePins, ServerNameKinds) {
  EXPECT_EQ(classify_server_name("live.example.com"), ServerNameKind::Dns);
  EXPECT_EQ(classify_server_name("localhost."), ServerNameKind::Dns);
  EXPECT_EQ(classify_server_name("127.0.0.1"), ServerNameKind::IpLiteral);
  EXPECT_EQ(classify_server_name("::1"), ServerNameKind::IpLiteral);
  for (const char* bad : {"", "a b", "-x.example", "x-.example", "a..b", "http://x", "x/y", "\xC3\xA9.example"})
    EXPECT_EQ(classify_server_name(bad), ServerNameKind::Invalid) << bad;
}

class LaneTlsHandshake : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_.issue(CertOptions().as_ca(), nullptr, 1);
    leaf_.issue(CertOptions().address("127.0.0.1"), &ca_, 2);
    expired_.issue(CertOptions().as_expired(), &ca_, 3);
    other_name_.issue(CertOptions().name("other.example"), &ca_, 4);
  }

  LaneConfig config() const {
    auto c = lane_config_defaults("localhost", 4433, "cred");
    c.use_os_roots = false;
    return c;
  }

  std::shared_ptr<LaneTls> build(const LaneConfig& c) {
    auto result = build_lane_tls(c, pin_failed_);
    if (auto* error = std::get_if<TlsSetupError>(&result)) {
      ADD_FAILURE() << tls_setup_error_text(*error);
      return nullptr;
    }
    return std::get<std::shared_ptr<LaneTls>>(result);
  }

  std::string pin_of(const Credential& c) const { return pin_text(*spki_sha256(c.der())); }

  Credential ca_, leaf_, expired_, other_name_;
  std::shared_ptr<std::atomic<bool>> pin_failed_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(LaneTlsHandshake, MatchingPinAcceptsWhateverTheCertificateSays) {
  for (const Credential* server : {&leaf_, &expired_, &other_name_}) {
    auto c = config();
    c.pin = pin_of(*server);
    c.extra_roots = {Bytes{1, 2, 3}};  // ignored in pin mode
    auto tls = build(c);
    ASSERT_TRUE(tls);
    EXPECT_TRUE(tls->pin_mode());
    const auto outcome = run_handshake(*tls, *server);
    EXPECT_EQ(outcome.client_rc, 0) << gnutls_strerror(outcome.client_rc);
    EXPECT_TRUE(outcome.server_ok);
    EXPECT_EQ(outcome.sni, "localhost");
    EXPECT_FALSE(pin_failed_->load());
  }
}

TEST_F(LaneTlsHandshake, AnotherKeySetsPinFailed) {
  auto c = config();
  c.pin = pin_of(other_name_);
  auto tls = build(c);
  ASSERT_TRUE(tls);
  const auto outcome = run_handshake(*tls, leaf_);
  EXPECT_LT(outcome.client_rc, 0);
  EXPECT_FALSE(outcome.server_ok);
  EXPECT_TRUE(pin_failed_->load());
}

TEST_F(LaneTlsHandshake, AnchorMode) {
  struct Case {
    const char* name;
    std::string server_name;
    const Credential* server;
    bool with_root;
    bool ok;
  };
  const Case cases[] = {
      {"test CA as extra root", "localhost", &leaf_, true, true},
      {"IP literal in the certificate", "127.0.0.1", &leaf_, true, true},
      {"wrong server name", "other.example", &leaf_, true, false},
      {"expired certificate", "localhost", &expired_, true, false},
      {"no roots at all", "localhost", &leaf_, false, false},
  };
  for (const auto& k : cases) {
    auto c = config();
    c.server_name = k.server_name;
    if (k.with_root) c.extra_roots = {ca_.der()};
    auto tls = build(c);
    ASSERT_TRUE(tls) << k.name;
    EXPECT_FALSE(tls->pin_mode());
    EXPECT_EQ(tls->anchor_count(), k.with_root ? 1u : 0u);
    const auto outcome = run_handshake(*tls, *k.server, &ca_);
    EXPECT_EQ(outcome.client_rc == 0, k.ok) << k.name << ": " << gnutls_strerror(outcome.client_rc);
    // SNI carries DNS names only.
    EXPECT_EQ(outcome.sni, k.server_name == "127.0.0.1" ? "" : k.server_name) << k.name;
  }
  EXPECT_FALSE(pin_failed_->load());
}

TEST_F(LaneTlsHandshake, SetupErrors) {
  struct Case {
    const char* name;
    std::optional<std::string> pin;
    std::optional<Bytes> root;
    TlsSetupError error;
  };
  const Case cases[] = {
      {"pin of 49 bytes", kZeroPin.substr(0, 49), std::nullopt, TlsSetupError::BadPin},
      {"pin with plus", "sha256:" + std::string(42, 'A') + "+", std::nullopt, TlsSetupError::BadPin},
      {"empty extra root", std::nullopt, Bytes{}, TlsSetupError::BadRoot},
      {"not a certificate", std::nullopt, Bytes{0x30, 0x03, 1, 2, 3}, TlsSetupError::BadRoot},
  };
  for (const auto& k : cases) {
    auto c = config();
    c.pin = k.pin;
    if (k.root) c.extra_roots = {*k.root};
    auto result = build_lane_tls(c, pin_failed_);
    ASSERT_TRUE(std::holds_alternative<TlsSetupError>(result)) << k.name;
    EXPECT_EQ(std::get<TlsSetupError>(result), k.error) << k.name;
  }
  EXPECT_STREQ(tls_setup_error_text(TlsSetupError::BadPin), "BadPin");
  EXPECT_STREQ(tls_setup_error_text(TlsSetupError::BadRoot), "BadRoot");
  EXPECT_STREQ(tls_setup_error_text(TlsSetupError::Provider), "Provider");
}

TEST_F(LaneTlsHandshake, UnspokenAlpnGetsAlert120) {
  auto c = config();
  c.pin = pin_of(leaf_);
  c.alpn = {'o', 't', 'h', 'e', 'r', '/', '1'};
  auto tls = build(c);
  ASSERT_TRUE(tls);
  const auto outcome = run_handshake(*tls, leaf_);
  EXPECT_EQ(outcome.client_rc, GNUTLS_E_FATAL_ALERT_RECEIVED);
  EXPECT_EQ(outcome.alert, 120);
  EXPECT_FALSE(pin_failed_->load());
}

TEST_F(LaneTlsHandshake, InvalidServerNameIsRefusedBeforeAnythingIsSent) {
  auto c = config();
  c.server_name = "bad name";
  c.extra_roots = {ca_.der()};
  auto tls = build(c);
  ASSERT_TRUE(tls);
  gnutls_session_t session;
  gnutls_init(&session, GNUTLS_CLIENT);
  SessionBinding binding;
  EXPECT_EQ(tls->configure_session(session, binding), GNUTLS_E_INVALID_REQUEST);
  gnutls_deinit(session);
}

TEST_F(LaneTlsHandshake, SystemStoreAddsCertificates) {
  auto with = config();
  with.use_os_roots = true;
  auto tls = build(with);
  ASSERT_TRUE(tls);
  EXPECT_GT(tls->anchor_count(), 0u);
  with.extra_roots = {ca_.der()};
  auto plus = build(with);
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->anchor_count(), tls->anchor_count() + 1);
  // The system store does not vouch for the test CA's server.
  EXPECT_NE(run_handshake(*tls, leaf_, &ca_).client_rc, 0);
  EXPECT_EQ(run_handshake(*plus, leaf_, &ca_).client_rc, 0);
}

}  // namespace
