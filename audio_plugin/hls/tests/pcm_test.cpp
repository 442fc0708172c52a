#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qm_hls/hls_pcm.h"

using namespace qm_hls;

namespace {

// The sink stands in for the media library's HLS input.
struct FakeSink {
  std::vector<uint32_t> blocks;
  std::vector<int16_t> samples;
  int refuseAfter = -1;
};
FakeSink* gSink = nullptr;

int32_t fakeSubmit(uint64_t token, const int16_t* frames, uint32_t count) {
  if (token != 42 || count < 1 || count > 2048) return 0;
  if (gSink->refuseAfter >= 0 && static_cast<int>(gSink->blocks.size()) >= gSink->refuseAfter) return 0;
  gSink->blocks.push_back(count);
  gSink->samples.insert(gSink->samples.end(), frames, frames + count * 2);
  return 1;
}

struct Harness {
  FakeSink sink;
  std::atomic<bool> accepting{true};
  std::atomic<bool> failed{false};
  std::atomic<float> volume{1.0f};
  std::array<int16_t, kMaxBlockFrames * 2> buffer{};
  Harness() { gSink = &sink; }
  void deliver(const std::vector<float>& interleaved, size_t byteLength) {
    HlsQuantumTarget target{42, &fakeSubmit, accepting, failed, volume};
    deliverQuantum(target, reinterpret_cast<const uint8_t*>(interleaved.data()), byteLength, buffer);
  }
  void deliverFrames(size_t frames) {
    std::vector<float> data(frames * 2, 0.25f);
    deliver(data, data.size() * sizeof(float));
  }
};

}  // namespace

TEST(HlsPcm, SampleTable) {
  struct Case {
    float in;
    float volume;
    int16_t out;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 32767},  {0.5f, 1.0f, 16384},  {-0.5f, 1.0f, -16384}, {-1.0f, 1.0f, -32768},
      {-2.0f, 1.0f, -32768}, {2.0f, 1.0f, 32767}, {std::numeric_limits<float>::quiet_NaN(), 1.0f, 0},
      {std::numeric_limits<float>::infinity(), 1.0f, 0}, {0.8f, 0.0f, 0}, {1.0f, 0.5f, 16384},
  };
  for (const auto& c : cases) EXPECT_EQ(convertSample(c.in, c.volume), c.out) << c.in << " at " << c.volume;
}

TEST(HlsPcm, QuantumSplits) {
  struct Case {
    size_t frames;
    std::vector<uint32_t> blocks;
  };
  const Case cases[] = {{480, {480}}, {4100, {2048, 2048, 4}}, {2048, {2048}}, {1, {1}}};
  for (const auto& c : cases) {
    Harness h;
    h.deliverFrames(c.frames);
    EXPECT_EQ(h.sink.blocks, c.blocks) << c.frames;
    EXPECT_FALSE(h.failed.load());
  }
  Harness h;
  std::vector<float> data(4, 0.5f);
  h.deliver(data, 12);
  h.deliver(data, 0);
  EXPECT_TRUE(h.sink.blocks.empty());
  // Volume 0 still submits, as silence.
  h.volume = 0.0f;
  h.deliverFrames(480);
  ASSERT_EQ(h.sink.blocks.size(), 1u);
  for (int16_t s : h.sink.samples) EXPECT_EQ(s, 0);
}

TEST(HlsPcm, RefusedBlockFailsPlayback) {
  Harness h;
  h.sink.refuseAfter = 1;
  h.deliverFrames(4100);
  EXPECT_EQ(h.sink.blocks.size(), 1u);
  EXPECT_TRUE(h.failed.load());
  EXPECT_FALSE(h.accepting.load());
  h.deliverFrames(480);  // nothing more once the playback stopped accepting
  EXPECT_EQ(h.sink.blocks.size(), 1u);
}
