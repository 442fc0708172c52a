// Builds real DVR folders with the library's own store and writer, for recovery tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dvr/dvr_segment_store.h"
#include "dvr/opus_archive.h"
#include "engine/pcm_block.h"

namespace qm::media::test {

constexpr uint64_t kTestSegment = 48000;  // 1 s segments keep the folders small

inline std::unique_ptr<DvrSegmentStore> makeStore(const std::filesystem::path& root) {
  return std::make_unique<DvrSegmentStore>(root, 10 * kTestSegment, 100'000'000, kTestSegment, 3840);
}

// Records `segments` full segments of a 440 Hz tone and closes the store.
inline void recordSegments(const std::filesystem::path& root, int segments) {
  auto store = makeStore(root);
  OpusArchiveWriter writer(*store, kTestSegment);
  if (!writer.open()) return;
  PcmBlock block;
  const uint64_t total = kTestSegment * static_cast<uint64_t>(segments);
  for (uint64_t at = 0; at < total; at += 1920) {
    block.firstSample = at;
    block.frames = 1920;
    for (uint32_t i = 0; i < 1920; ++i) {
      const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(at + i) / 48000));
      block.samples[2 * i] = block.samples[2 * i + 1] = v;
    }
    writer.write(block, false);
  }
  writer.close();
}

inline std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qm::media::test
