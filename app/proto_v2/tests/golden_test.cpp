// Every golden frame both ways: the JSON form encodes to the Python writer's bytes, and the
// bytes decode to the same JSON form, re-encode alike and ignore bytes after the last field.

#include <gtest/gtest.h>

#include <set>

#include "golden.h"

namespace qm::proto_v2::testing {
namespace {

TEST(Golden, EveryRowBothWays) {
  const auto rows = loadGoldenRows();
  ASSERT_GT(rows.size(), 99u);
  std::set<std::string> names;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where + " " + row.name);
    names.insert(row.name);
    const MessagePtr built = messageFromJson(row.name, row.fields);
    EXPECT_EQ(encodeFrame(*built, row.seq), row.frame);
    EXPECT_EQ(built->bodyLength() + kHeaderSize, row.frame.size());

    Frames fs = frames(row.frame);
    auto it = fs.begin();
    ASSERT_FALSE(it == fs.end());
    const MessagePtr parsed = parseFrame(*it);
    EXPECT_EQ(std::string(parsed->info().name), row.name);
    EXPECT_EQ(it->header.seq, row.seq);
    EXPECT_EQ(parsed->toJson(), built->toJson());
    EXPECT_TRUE(*parsed == *built);
    ++it;
    EXPECT_TRUE(it == fs.end());

    // audio.frame ends in rest: its trailing bytes are payload.
    if (row.name == "audio.frame") continue;
    const Bytes longer = withTrailingBytes(row.frame, 4);
    for (const Frame& f : frames(longer)) EXPECT_TRUE(*parseFrame(f) == *built);
  }
  // One row at least for every class this codec reads.
  size_t classes = 0;
  for (const MsgMeta& m : registry()) {
    ++classes;
    EXPECT_TRUE(names.count(m.name)) << m.name;
  }
  EXPECT_EQ(classes, 99u + 69u + 143u);
  EXPECT_EQ(classes, registry().size());
}

}  // namespace
}  // namespace qm::proto_v2::testing
