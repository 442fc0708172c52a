// Built with ThreadSanitizer: lookups race frees and reuse of the same slots.
#include "handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(LaneHandlesRace, LookupsRacingFrees) {
  lean_quic::HandleTable<std::vector<int>> table;
  constexpr int kRounds = 2000;
  std::vector<std::atomic<std::uint64_t>> published(8);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> hits{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        for (auto& handle : published) {
          if (auto value = table.lookup(handle.load())) {
            // The reference keeps the value alive even when it is freed meanwhile.
            if ((*value)[0] == 42) hits.fetch_add(1);
          }
        }
      }
    });
  }
  std::thread writer([&] {
    for (int round = 0; round < kRounds; ++round) {
      auto& slot = published[static_cast<std::size_t>(round) % published.size()];
      const std::uint64_t old = slot.load();
      if (old) {
        EXPECT_TRUE(table.remove(old));
      }
      slot.store(table.insert(std::make_shared<std::vector<int>>(1000, 42)));
    }
    done = true;
  });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(table.live(), published.size());
  for (auto& handle : published) EXPECT_TRUE(table.lookup(handle.load()));
}

}  // namespace
