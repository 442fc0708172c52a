// Which message carries an offer or answer text, and what a received lean signal stands for.

#include <gtest/gtest.h>

#include "proto_v2/lean_signal.h"

namespace qm::proto_v2 {
namespace {

std::string leanText(const std::string& op, size_t jsonBytes) {
  std::string json = R"({"op":")" + op + R"(","x":")";
  json += std::string(jsonBytes - json.size() - 2, 'a') + "\"}";
  return std::string(kLeanPrefix) + json;
}

TEST(LeanSignal, CarrierRule) {
  const Bytes key(16, 7);
  const struct { const char* what; std::string text; bool offer, allowed; const char* name; } cases[] = {
      {"4096 bytes after the prefix", leanText("offer", 4096), true, true, "sig.lean"},
      {"4097 bytes after the prefix", leanText("offer", 4097), true, true, "sig.offer"},
      {"4097 bytes, an answer", leanText("answer", 4097), false, true, "sig.answer"},
      {"carrier not allowed", leanText("offer", 100), true, false, "sig.offer"},
      {"unknown op", leanText("hello", 100), false, true, "sig.answer"},
      {"not JSON after the prefix", "LEAN1not json", true, true, "sig.offer"},
      {"plain session description", "v=0\r\n", true, true, "sig.offer"},
  };
  for (const auto& c : cases) {
    const MessagePtr m = signalMessage(3, ProtoStr::of("peer"), key, c.text, c.offer, c.allowed);
    EXPECT_STREQ(m->info().name, c.name) << c.what;
    EXPECT_NO_THROW(encodeFrame(*m, 1)) << c.what;
    if (const auto* lean = dynamic_cast<const SigLean*>(m.get())) {
      EXPECT_EQ(leanSignalText(*lean), c.text) << c.what;
    } else if (const auto* o = dynamic_cast<const SigOffer*>(m.get())) {
      EXPECT_EQ(signalText(o->signal), c.text) << c.what;
    }
  }
  const auto bye = signalMessage(3, ProtoStr::of("peer"), key, leanText("bye", 50), false, true);
  EXPECT_EQ(dynamic_cast<const SigLean&>(*bye).op, 4);
}

TEST(LeanSignal, ReceivedOpsAndLenientText) {
  SigLean m(1, ProtoStr::of("p"), Bytes(16), 2, Bytes{'{', 0xFF, '}'});
  EXPECT_FALSE(leanIsOffer(m));  // op 2 is handled as an answer
  m.op = 0;
  EXPECT_TRUE(leanIsOffer(m));
  EXPECT_EQ(leanSignalText(m), "LEAN1{\xEF\xBF\xBD}");
}

}  // namespace
}  // namespace qm::proto_v2
