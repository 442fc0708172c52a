#include "handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Table = lean_quic::HandleTable<int>;

TEST(LaneHandles, LayoutAndTag) {
  Table table;
  const std::uint64_t h = table.insert(std::make_shared<int>(7));
  EXPECT_EQ(h >> 56, 0x51u);
  EXPECT_EQ((h >> 16) & lean_quic::kGenerationMask, 1u);  // first use of the slot
  EXPECT_EQ(h & 0xFFFF, 0u);
  ASSERT_TRUE(table.lookup(h));
  EXPECT_EQ(*table.lookup(h), 7);
  // Same slot and generation under another tag, and a handle of 0, are refused.
  EXPECT_FALSE(table.lookup((h & ~(std::uint64_t{0xFF} << 56)) | (std::uint64_t{0x52} << 56)));
  EXPECT_FALSE(table.lookup(0));
  EXPECT_FALSE(table.lookup(lean_quic::make_handle(0x0501, 1)));  // page never allocated
}

TEST(LaneHandles, FreedHandleStaysInvalidAfterReuse) {
  Table table;
  const std::uint64_t a = table.insert(std::make_shared<int>(1));
  ASSERT_TRUE(table.remove(a));
  EXPECT_FALSE(table.lookup(a));
  EXPECT_FALSE(table.remove(a));
  const std::uint64_t b = table.insert(std::make_shared<int>(2));
  EXPECT_EQ(b & 0xFFFF, a & 0xFFFF);  // the slot is reused ...
  EXPECT_NE(b, a);                    // ... with the next generation
  EXPECT_EQ((b >> 16) & lean_quic::kGenerationMask, 2u);
  EXPECT_FALSE(table.lookup(a));
  EXPECT_FALSE(table.remove(a));
  EXPECT_EQ(*table.lookup(b), 2);
  EXPECT_EQ(table.live(), 1u);
}

TEST(LaneHandles, LastReleasedSlotReusedFirst) {
  Table table;
  std::vector<std::uint64_t> handles;
  for (int i = 0; i < 5; ++i) handles.push_back(table.insert(std::make_shared<int>(i)));
  table.remove(handles[1]);
  table.remove(handles[3]);
  EXPECT_EQ(table.insert(std::make_shared<int>(9)) & 0xFFFF, 3u);
  EXPECT_EQ(table.insert(std::make_shared<int>(9)) & 0xFFFF, 1u);
  EXPECT_EQ(table.insert(std::make_shared<int>(9)) & 0xFFFF, 5u);  // then never-used indexes in order
}

TEST(LaneHandles, FullTableRefusesAndPagesSpanIndexes) {
  auto table = std::make_unique<Table>();
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < Table::kCapacity; ++i) last = table->insert(std::make_shared<int>(0));
  EXPECT_EQ(last & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(table->insert(std::make_shared<int>(0)), 0u);
  ASSERT_TRUE(table->remove(last));
  EXPECT_EQ(table->insert(std::make_shared<int>(0)) & 0xFFFF, 0xFFFFu);
}

}  // namespace
