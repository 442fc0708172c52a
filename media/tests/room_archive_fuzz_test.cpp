// Mutated .idx, .json and .aac files through list, export and delete, under ASan and UBSan.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "archive/room_archive_files.h"
#include "archive/room_archive_store.h"
#include "fuzz_mutation.h"

namespace qm::media::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
}

TEST(RoomArchiveFuzzTest, DamagedFilesNeverBreakListExportOrDelete) {
  char pattern[] = "/tmp/qm_room_archive_fuzz_XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  RoomArchiveMetadata metadata;
  metadata.roomId = "room";
  metadata.peerId = "peer";
  metadata.peerName = "Ada";
  metadata.sessionId = "session";
  metadata.startedAtMs = 1'767'225'600'000;
  RoomAacArchiveWriter writer(root, metadata);
  ASSERT_TRUE(writer.open());
  std::mt19937 rng(77);
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> frame(20 + rng() % 300, static_cast<uint8_t>(i));
    ASSERT_TRUE(writer.appendFrame(frame.data(), static_cast<uint32_t>(frame.size()), i == 39 ? 476 : 1024));
  }
  ASSERT_TRUE(writer.finalize(false));
  const fs::path folder = writer.folder();
  const std::string day = writer.metadata().dateFolder;
  const uint64_t total = writer.metadata().totalSamplesPerChannel;
  std::vector<std::vector<uint8_t>> pristine;
  const char* extensions[] = {".aac", ".idx", ".json"};
  for (const char* extension : extensions) pristine.push_back(readBytes(folder / (std::string("call_1") + extension)));

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  uint64_t rounds = 0;
  std::vector<uint8_t> buffer(20'000);
  while (std::chrono::steady_clock::now() < end) {
    for (size_t f = 0; f < 3; ++f) {
      auto bytes = pristine[f];
      if (rng() % 2 == 0) mutate(rng, bytes);
      writeBytes(folder / (std::string("call_1") + extensions[f]), bytes);
    }
    EXPECT_LE(listRecordings(root).size(), 1u);
    const uint64_t from = rng() % (total + 2000);
    const uint64_t count = rng() % 50'000;
    const uint64_t durable = rng() % 4 == 0 ? rng() % (total + 2) : total;
    const uint32_t capacity = 1 + rng() % 20'000;
    EXPECT_LE(exportRange(root, "call_1", day, from, count, durable, buffer.data(), capacity), capacity);
    if (rng() % 16 == 0) deleteRecording(root, "call_1", day);
    ++rounds;
  }
  EXPECT_GT(rounds, 0u);
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace qm::media::test
