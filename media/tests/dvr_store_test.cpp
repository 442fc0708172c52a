// Restoring a DVR folder after a restart or a crash, and reading damaged or foreign segments.
#include <gtest/gtest.h>
#include <opus.h>

#include "media_api.h"
#include "store_fixture.h"

namespace qm::media::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint64_t> numbers(DvrSegmentStore& store) {
  std::vector<uint64_t> out;
  for (const auto& e : store.entries()) out.push_back(e.segmentNumber);
  return out;
}

class DvrStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    recordSegments(folder.path(), 3);
    ASSERT_TRUE(fs::exists(folder.path() / "segment-3.qmopus"));
  }
  TempFolder folder;
};

TEST_F(DvrStoreTest, AnIntactFolderIsRestored) {
  auto store = makeStore(folder.path());
  ASSERT_TRUE(store->open());
  EXPECT_EQ(numbers(*store), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(store->liveEdge(), 3 * kTestSegment);
}

TEST_F(DvrStoreTest, AForeignOrDamagedIndexLosesTheWholeHistory) {
  const auto index = fileBytes(folder.path() / "rolling.index");
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto version1 = index;
  version1[8] = 1;
  cases.push_back({"version 1", version1});
  auto stray = index;
  stray.push_back(0);
  cases.push_back({"a stray byte at the end", stray});
  auto magic = index;
  magic[0] = 'X';
  cases.push_back({"wrong magic", magic});
  cases.push_back({"cut short", std::vector<uint8_t>(index.begin(), index.end() - 3)});
  for (const auto& c : cases) {
    TempFolder copy;
    for (const auto& item : fs::directory_iterator(folder.path())) {
      fs::copy_file(item.path(), copy.path() / item.path().filename());
    }
    ASSERT_TRUE(fs::exists(copy.path() / "segment-1.qmopus"));
    writeBytes(copy.path() / "rolling.index", c.bytes);
    auto store = makeStore(copy.path());
    ASSERT_TRUE(store->open()) << c.name;
    EXPECT_TRUE(numbers(*store).empty()) << c.name;
    EXPECT_FALSE(fs::exists(copy.path() / "segment-1.qmopus")) << c.name;
    EXPECT_FALSE(fs::exists(copy.path() / "segment-3.qmopus")) << c.name;
  }
}

TEST_F(DvrStoreTest, ATruncatedSegmentLosesOnlyItsEntryAndStrayFilesGo) {
  const fs::path second = folder.path() / "segment-2.qmopus";
  auto bytes = fileBytes(second);
  bytes.resize(bytes.size() - 10);
  writeBytes(second, bytes);
  writeBytes(folder.path() / "segment-9.qmopus.tmp", {1, 2, 3});
  writeBytes(folder.path() / "rolling.index.tmp", {1, 2, 3});
  writeBytes(folder.path() / "segment-7.qmopus", {1, 2, 3});
  writeBytes(folder.path() / "notes.txt", {1});

  auto store = makeStore(folder.path());
  ASSERT_TRUE(store->open());
  EXPECT_EQ(numbers(*store), (std::vector<uint64_t>{1, 3}));
  for (const char* gone : {"segment-2.qmopus", "segment-9.qmopus.tmp", "rolling.index.tmp", "segment-7.qmopus"}) {
    EXPECT_FALSE(fs::exists(folder.path() / gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(folder.path() / "notes.txt")) << "only the DVR's own files are removed";
  // The next segment after the hole is the first one beyond it.
  const auto next = store->nextSegment(kTestSegment);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->segmentNumber, 3u);
}

TEST_F(DvrStoreTest, SeekPointsStayInsideTheHistory) {
  auto store = makeStore(folder.path());
  ASSERT_TRUE(store->open());
  const uint64_t live = store->liveEdge();
  const struct { uint64_t behind; uint64_t segment; uint64_t target; } cases[] = {
      {0, 3, live - 48000},                 // never closer than a second to the newest end
      {live * 2, 1, 0},                     // more than the history: its start
      {kTestSegment + 100, 2, live - kTestSegment - 100},
  };
  for (const auto& c : cases) {
    const auto point = store->seekPointBehind(live, c.behind);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->segmentNumber, c.segment) << c.behind;
    EXPECT_EQ(point->targetSample, c.target) << c.behind;
  }
}

TEST(DvrReaderTest, ALongPacketIsHandedOutInBlocksOfAtMost2048Frames) {
  TempFolder folder;
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  ASSERT_NE(encoder, nullptr);
  std::vector<int16_t> pcm(5760 * 2, 1000);
  uint8_t packet[4096];
  const int bytes = opus_encode(encoder, pcm.data(), 5760, packet, sizeof packet);
  opus_encoder_destroy(encoder);
  ASSERT_GT(bytes, 0);

  constexpr uint32_t kPreSkip = 312;
  auto store = makeStore(folder.path());
  ASSERT_TRUE(store->setPreSkip(kPreSkip));
  ASSERT_TRUE(store->open());
  ASSERT_TRUE(store->appendPacket(0, 5760, packet, static_cast<size_t>(bytes), 5760));
  ASSERT_TRUE(store->finaliseSegment());
  const auto point = store->nextSegment(0);
  ASSERT_TRUE(point.has_value());

  OpusDvrReader reader(*store);
  ASSERT_TRUE(reader.open(*point));
  PcmBlock block;
  uint64_t total = 0, expected = 0;
  int blocks = 0;
  while (reader.read(block)) {
    EXPECT_LE(block.frames, kMaxBlockFrames);
    EXPECT_EQ(block.firstSample, expected);
    expected += block.frames;
    total += block.frames;
    ++blocks;
  }
  EXPECT_EQ(total, 5760u - kPreSkip);
  EXPECT_EQ(blocks, 3);

  SeekPoint atEnd = *point;
  atEnd.targetSample = atEnd.endSample;
  ASSERT_TRUE(reader.open(atEnd));
  EXPECT_FALSE(reader.read(block)) << "nothing lies at or after the end";
}

}  // namespace
}  // namespace qm::media::test
