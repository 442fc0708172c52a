// The registry's rows and what the connection derives from them, and frame dispatch.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "proto_v2/messages.h"

namespace qm::proto_v2 {
namespace {

std::set<std::string> namesWhere(bool (*pred)(const MsgMeta&)) {
  std::set<std::string> out;
  for (const MsgMeta& m : registry()) {
    if (pred(m)) out.insert(m.name);
  }
  return out;
}

TEST(Registry, RowsFamiliesAndFlags) {
  ASSERT_EQ(registry().size(), 311u);
  std::map<int, int> perFamily;
  int last = -1;
  for (const MsgMeta& m : registry()) {
    const int key = m.family * 256 + m.type;
    EXPECT_GT(key, last) << m.name;  // ordered by family, then type
    last = key;
    ++perFamily[m.family];
    EXPECT_EQ(m.type, perFamily[m.family]) << m.name;  // from 1 without gaps
    EXPECT_EQ(std::string(m.name).substr(0, std::string(m.name).find('.')), familyName(m.family));
    EXPECT_EQ(findMeta(m.name), &m);
  }
  const std::map<int, int> expected = {{0, 13}, {1, 42}, {2, 13}, {3, 10}, {4, 40}, {5, 18}, {6, 2},
                                       {7, 103}, {8, 2}, {9, 1}, {10, 49}, {11, 13}, {12, 5}};
  EXPECT_EQ(perFamily, expected);

  using S = std::set<std::string>;
  EXPECT_EQ(namesWhere([](const MsgMeta& m) { return m.priority; }),
            (S{"safety.setBlock", "safety.blockUpdate", "safety.recordingStart", "safety.recordingStop",
               "safety.recordingState"}));
  EXPECT_EQ(namesWhere([](const MsgMeta& m) { return m.unsequenced; }),
            (S{"audio.frame", "live.typingState", "live.presence", "fx.burst", "stat.net"}));
  EXPECT_EQ(namesWhere([](const MsgMeta& m) { return m.replay == MsgReplay::drop; }),
            (S{"sys.hello", "live.typing", "toy.msg", "fx.reaction"}));
  EXPECT_EQ(namesWhere([](const MsgMeta& m) { return m.replay == MsgReplay::resend; }),
            (S{"safety.acceptTerms", "safety.report", "conv.send"}));
  EXPECT_EQ(namesWhere([](const MsgMeta& m) { return m.replay == MsgReplay::state; }),
            (S{"ctl.join", "audio.publish", "audio.listen", "live.subscribe", "safety.setBlock",
               "safety.recordingStart", "safety.recordingStop"}));

  const MsgMeta& hello = SysHello::meta();
  EXPECT_STREQ(hello.name, "sys.hello");
  EXPECT_EQ(hello.dir, MsgDir::c2s);
  EXPECT_EQ(hello.kind, MsgKind::req);
  EXPECT_STREQ(CtlLeanBind::meta().name, "ctl.leanBind");
  EXPECT_EQ(&StatNet::meta(), &registry()[registry().size() - 1 - 5 - 13 - 49]);
}

TEST(Registry, SequencedChannels) {
  std::set<unsigned> sequenced;
  for (unsigned c = 0; c < 16; ++c) {
    if (isSequencedChannel(c)) sequenced.insert(c);
  }
  EXPECT_EQ(sequenced, (std::set<unsigned>{1, 2, 4, 5, 6, 7, 8}));  // stat has only unsequenced messages
  EXPECT_EQ(kChannelCount, 13);
}

TEST(Dispatch, UnknownFamilyOrTypeNamesBoth) {
  const struct { uint8_t family, type; } cases[] = {{13, 1}, {24, 5}, {0, 14}, {0, 0}, {1, 43}, {9, 2}, {12, 6},
                                                   {10, 50}, {7, 104}, {4, 41}};
  for (const auto& c : cases) {
    const Frame f{Header{c.family, c.type, 0, 0, 0}, {}};
    try {
      parseFrame(f);
      ADD_FAILURE() << int(c.family) << "/" << int(c.type);
    } catch (const ProtoException& e) {
      EXPECT_EQ(e.detail(), "UnknownType:" + std::to_string(c.family) + ":" + std::to_string(c.type));
    }
  }
  // A known type whose body ends inside a field is a body fault, not an unknown type.
  const Bytes body{0x01};
  try {
    parseFrame(Frame{Header{1, 7, 0, 1, 0}, body});
    ADD_FAILURE();
  } catch (const ProtoException& e) {
    EXPECT_EQ(e.kind(), ProtoErrorKind::truncated);
  }
}

}  // namespace
}  // namespace qm::proto_v2
