// Mutated segment and index files through open, seek and read, under ASan and UBSan.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "fuzz_mutation.h"
#include "media_api.h"
#include "store_fixture.h"

namespace qm::media::test {
namespace {

namespace fs = std::filesystem;

TEST(DvrFuzzTest, DamagedFilesNeverBreakOpenSeekOrRead) {
  TempFolder pristine;
  recordSegments(pristine.path(), 2);
  const std::vector<std::string> names = {"rolling.index", "segment-1.qmopus", "segment-2.qmopus"};
  std::vector<std::vector<uint8_t>> originals;
  for (const auto& n : names) originals.push_back(fileBytes(pristine.path() / n));

  std::mt19937 rng(20261218);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    TempFolder work;
    const size_t victim = rng() % names.size();
    for (size_t i = 0; i < names.size(); ++i) {
      auto bytes = originals[i];
      if (i == victim) mutate(rng, bytes);
      writeBytes(work.path() / names[i], bytes);
    }
    auto store = makeStore(work.path());
    if (store->open()) {
      // Damage a restored segment in place (same size), so the reader meets it too.
      const auto entries = store->entries();
      if (!entries.empty()) {
        const auto& e = entries[rng() % entries.size()];
        auto bytes = fileBytes(work.path() / e.fileName);
        const size_t at = rng() % bytes.size();
        bytes[at] = static_cast<uint8_t>(rng());
        writeBytes(work.path() / e.fileName, bytes);
      }
      OpusDvrReader reader(*store);
      const auto point = store->seekPointBehind(store->liveEdge(), rng() % 200000);
      if (point && reader.open(*point)) {
        PcmBlock block;
        uint64_t frames = 0;
        while (reader.read(block)) {
          ASSERT_LE(block.frames, kMaxBlockFrames);
          frames += block.frames;
          ASSERT_LE(frames, point->endSample - point->startSample);
        }
      }
      store->nextSegment(rng() % 200000);
    }
    ++rounds;
  }
  EXPECT_GT(rounds, 0);
}

}  // namespace
}  // namespace qm::media::test
