#include "records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LaneVocabulary, VersionAndRecordSizes) {
  EXPECT_EQ(lean_quic_abi_version(), 0x00010006u);
  const std::uint32_t expected[] = {0, 240, 88, 88, 248, 104, 64, 12, 8, 8, 96, 184, 4, 8, 168, 24, 88, 72, 32, 0};
  for (std::uint32_t kind = 0; kind < std::size(expected); ++kind)
    EXPECT_EQ(lean_quic_struct_size(kind), expected[kind]) << "kind " << kind;
  EXPECT_EQ(lean_quic_struct_size(0xFFFFFFFFu), 0u);
  EXPECT_EQ(lean_quic_struct_size(lean_quic::kKindConfig), sizeof(lean_quic::LeanQuicConfig));
  EXPECT_EQ(lean_quic_struct_size(lean_quic::kKindEvent), sizeof(lean_quic::LeanQuicEvent));
  EXPECT_EQ(lean_quic_struct_size(lean_quic::kKindStats), sizeof(lean_quic::LeanQuicStats));
}

TEST(LaneVocabulary, EveryStatusText) {
  const std::pair<int, const char*> table[] = {
      {1, "nothing pending"},
      {0, "ok"},
      {-1, "null argument"},
      {-2, "invalid argument"},
      {-3, "buffer too small"},
      {-4, "input too large"},
      {-5, "invalid, destroyed or wrong-kind handle"},
      {-6, "internal panic contained at the boundary"},
      {-7, "re-entrant call on the same session from its own callback"},
      {-8, "ABI version or struct size mismatch"},
      {-9, "unknown status"},
      {-10, "session not established"},
      {-11, "session closed"},
      {-12, "session blocked"},
      {-13, "tactile output muted (kill-switch engaged)"},
      {-14, "counter or tick must increase"},
      {-15, "audio tick must be session-relative: first frame below 16384, then at most 16384 ahead"},
      {-16, "counter exhausted, rekey required"},
      {-17, "send queue full"},
      {-18, "control channel down, capture refused"},
      {-19, "rekey already in progress"},
      {-20, "only the initiator starts a rekey"},
      {-21, "handshake error"},
      {-22, "identity callback failed"},
      {-23, "malformed or out-of-range value"},
      {-24, "no signature request pending"},
      {-25, "socket or thread could not be created"},
      {-26, "no ICE path selected yet"},
      {-27, "datagram dropped by the rate budget"},
      {-28, "signalling without a session id (sid): the initiator must carry it"},
      {-29, "session id differs between the peers (it is part of the handshake prologue)"},
      {-30, "unknown status"},
      {2, "unknown status"},
      {INT32_MIN, "unknown status"},
      {INT32_MAX, "unknown status"},
  };
  for (const auto& [code, text] : table) EXPECT_STREQ(lean_quic_status_text(code), text) << code;
}

TEST(LaneVocabulary, ConfigDefaults) {
  const auto config = lean_quic::lane_config_defaults("live.example", 4433, "cred");
  EXPECT_EQ(config.host, "live.example");
  EXPECT_EQ(config.port, 4433);
  EXPECT_EQ(config.credential, "cred");
  EXPECT_EQ(config.client_label, "lean-quic/1");
  EXPECT_EQ(std::string(config.alpn.begin(), config.alpn.end()), "qm-v2q/1");
  EXPECT_TRUE(config.use_os_roots);
  EXPECT_FALSE(config.pin || config.server_name || config.hello_extra || config.resume_token || config.session_token);
  EXPECT_EQ(config.handshake_timeout.count(), 4000);
  EXPECT_EQ(config.welcome_timeout.count(), 5000);
  EXPECT_EQ(config.keep_alive.count(), 10000);
  EXPECT_EQ(config.datagram_class_rate, 120u);
  EXPECT_EQ(config.datagram_class_burst, 30u);
  EXPECT_EQ(config.datagram_total_rate, 600u);
}

}  // namespace
