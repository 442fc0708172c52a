// The playout buffer and the mix measured inside the library: buffers and cores built here,
// nothing installed process-wide.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "call_core_internal.h"
#include "quillmere_audio/call_core.h"
#include "playout_buffer.h"
#include "test_support.h"

namespace qm::callcore::test {
namespace {

std::vector<int16_t> sine(uint32_t n, double hz, double amplitude) {
  std::vector<int16_t> out(n);
  for (uint32_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * i / 48000.0)));
  return out;
}

struct Buffer {
  std::unique_ptr<PlayoutBuffer> p = std::make_unique<PlayoutBuffer>();
  std::vector<float> out = std::vector<float>(960);
  void push(uint32_t n, uint8_t speech, uint8_t dtxGap = 0, double amplitude = 8000.0) {
    const auto x = sine(n, 440.0, amplitude);
    p->push(x.data(), n, speech, dtxGap, nullptr);
  }
  void pull(uint32_t n = 960) {
    out.resize(n);
    p->pull(out.data(), n, nullptr, nullptr);
  }
};

TEST(Playout, StartsAtTheStartLevelAndReportsTheDefaultTarget) {
  Buffer b;
  b.pull();
  EXPECT_FALSE(b.p->started()) << "nothing pushed";
  b.push(4799, 1);
  b.pull();
  EXPECT_FALSE(b.p->started()) << "below min(max(40, 120), 100) ms";
  for (float v : b.out) EXPECT_EQ(v, 0.0f);
  b.push(1, 1);
  b.pull();
  EXPECT_TRUE(b.p->started());
  const PlayoutStats s = b.p->stats();
  EXPECT_FLOAT_EQ(s.targetMs, 40.0f);
  EXPECT_FLOAT_EQ(s.bufferedMs, 80.0f);
  EXPECT_EQ(s.pulledSamples, 960u);
  EXPECT_EQ(s.starvedSamples, 0u);
}

TEST(Playout, SpeechUnderrunRaisesTheTargetAndADtxGapPushUndoesIt) {
  Buffer b;
  b.push(4800, 1);
  for (int i = 0; i < 5; ++i) b.pull();
  EXPECT_EQ(b.p->stats().speechUnderruns, 0u);
  b.pull();
  PlayoutStats s = b.p->stats();
  EXPECT_EQ(s.speechUnderruns, 1u);
  EXPECT_FLOAT_EQ(s.targetMs, 80.0f) << "raised by min(40, max - 10 - target)";
  EXPECT_EQ(s.concealing, 1);
  b.push(960, 0, 1);
  s = b.p->stats();
  EXPECT_EQ(s.speechUnderruns, 0u);
  EXPECT_EQ(s.silenceUnderruns, 1u);
  EXPECT_FLOAT_EQ(s.targetMs, 40.0f);

  // Without the DTX mark the raise stays.
  Buffer c;
  c.push(4800, 1);
  for (int i = 0; i < 6; ++i) c.pull();
  c.push(960, 1);
  EXPECT_FLOAT_EQ(c.p->stats().targetMs, 80.0f);
  EXPECT_EQ(c.p->stats().speechUnderruns, 1u);
}

TEST(Playout, QuietAudioIsShortenedVoiceNever) {
  for (const uint8_t speech : {0, 1}) {
    Buffer b;
    b.push(4800, speech, 0, 300.0);
    b.pull();
    ASSERT_TRUE(b.p->started());
    const uint32_t before = b.p->fill();
    b.push(960 * 3, speech, 0, 300.0);
    const uint32_t after = b.p->fill();
    if (speech) {
      EXPECT_EQ(after, before + 960 * 3) << "voice is never removed";
    } else {
      EXPECT_LT(after, before + 960 * 3);
      EXPECT_EQ((before + 960 * 3 - after) % 4, 0u) << "whole lags of 240 + 4k samples";
      EXPECT_GE(before + 960 * 3 - after, 240u);
    }
    EXPECT_EQ(b.p->stats().overflowDrops, 0u);
  }
}

TEST(Playout, OverfillOfFourSecondsDropsToTheMaximum) {
  Buffer b;
  b.push(PlayoutBuffer::kCapacity + 5000, 1);
  EXPECT_EQ(b.p->fill(), 4800u);
  EXPECT_EQ(b.p->stats().overflowDrops, (PlayoutBuffer::kCapacity - 4800 + 479) / 480);

  Buffer held;
  held.push(19200, 1);
  EXPECT_EQ(held.p->fill(), 19200u) << "a voice head up to 400 ms is kept";
  EXPECT_EQ(held.p->stats().overflowDrops, 0u);
}

TEST(Playout, TargetDecaysAfterFourSecondsWithoutSpeechUnderrun) {
  Buffer b;
  b.p->configure(true, 100.0f, 200.0f, true);
  b.push(9600, 1);
  for (int i = 0; i < 400; ++i) {  // 8 s, kept fed
    b.pull();
    b.push(960, 1);
  }
  EXPECT_NEAR(b.p->stats().targetMs, 100.0f - 1.5f * 4.0f, 0.1f);
  for (int i = 0; i < 2000; ++i) {
    b.pull();
    b.push(960, 1);
  }
  EXPECT_FLOAT_EQ(b.p->stats().targetMs, 80.0f) << "not below max(80, floor)";
}

// A core built here (not installed) with one source pushed directly into its slot.
struct MixCore {
  CallCore* core = allocateCallCore();
  ~MixCore() {
    core->~CallCore();
    ::operator delete(core, std::align_val_t{64});
  }
  void feed(uint32_t slot, const std::vector<int16_t>& x) {
    for (size_t at = 0; at + 960 <= x.size(); at += 960)
      ASSERT_TRUE(pushDecodedAudio(core, slot, x.data() + at, 960, 1, 0, nullptr));
  }
};

TEST(Mix, GainScalesTheHeardMixWhileReaderZeroHoldsTheSourceUnscaled) {
  MixCore m;
  const auto x = sine(20 * 960, 300.0, 12000.0);
  m.feed(0, x);
  m.core->sourceGain[0].store(0.5f);
  std::vector<float> out(960);
  renderCallMonoFloat(m.core, out.data(), 960, 48000);
  DecodedRoomRing& reader = m.core->rx.readers[0];
  ASSERT_EQ(reader.written.load(), 960u);
  for (uint32_t i = 0; i < 960; ++i) {
    EXPECT_EQ(reader.samples[i], x[i]);
    EXPECT_EQ(out[i], static_cast<float>(static_cast<int16_t>(0.5f * x[i])) / 32768.0f) << i;
  }
}

TEST(Mix, TimeShiftHookReplacesTheHeardMixButNotTheRoomReader) {
  MixCore m;
  const auto x = sine(20 * 960, 300.0, 12000.0);
  m.feed(0, x);
  auto quarter = +[](uint64_t, const int16_t* in, int16_t* out, uint64_t count, int32_t) -> int32_t {
    if (!in) return 0;
    for (uint64_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(in[i] / 4);
    return 1;
  };
  m.core->timeshiftHook.store(reinterpret_cast<void*>(quarter));
  m.core->timeshiftUser.store(7);
  std::vector<float> out(960);
  renderCallMonoFloat(m.core, out.data(), 960, 48000);
  const DecodedRoomRing& reader = m.core->rx.readers[0];
  for (uint32_t i = 0; i < 960; ++i) {
    EXPECT_EQ(reader.samples[i], x[i]) << "reader 0 keeps the live room sum";
    EXPECT_EQ(out[i], static_cast<float>(x[i] / 4) / 32768.0f) << i;
  }
}

TEST(Mix, StereoRenderingOfAMonoSourceHasIdenticalChannels) {
  MixCore m;
  m.feed(5, sine(20 * 960, 500.0, 9000.0));
  std::vector<float> out(2 * 1500);
  renderCallStereoFloat(m.core, out.data(), 1500, 48000);
  double energy = 0.0;
  for (uint32_t i = 0; i < 1500; ++i) {
    EXPECT_EQ(out[2 * i], out[2 * i + 1]);
    energy += out[2 * i] * out[2 * i];
  }
  EXPECT_GT(energy, 1.0);
}

TEST(Mix, FullSlotRefusesAPushAndCountsBackpressure) {
  MixCore m;
  m.feed(2, std::vector<int16_t>(kSlotRing, 100));
  const std::vector<int16_t> more(960, 1);
  EXPECT_FALSE(pushDecodedAudio(m.core, 2, more.data(), 960, 1, 0, nullptr));
  EXPECT_EQ(m.core->rx.backpressureCount.load(), 1);
  std::vector<float> out(960);
  renderCallMonoFloat(m.core, out.data(), 960, 48000);
  EXPECT_GT(m.core->rx.slots[2].playout.stats().overflowDrops, 0u) << "over-full playout dropped to its maximum";
  EXPECT_TRUE(pushDecodedAudio(m.core, 2, more.data(), 960, 1, 0, nullptr)) << "the mix made room";
}

TEST(Mix, MonitorCopiesTheOwnVoiceUntilItHowls) {
  MixCore m;
  quillmere_audio_voice_dsp_prepare(48000);
  m.core->voiceDspBypass.store(1);  // the monitored tone sample for sample, without the voice DSP's delay
  m.core->previousBypass = 1;
  m.core->sendRunning.store(1);
  m.core->muted.store(0);
  m.core->monitor.store(1);
  m.core->monitorGeneration.store(1);
  std::vector<float> tone(960), out(960);
  for (int b = 0; b < 3; ++b) {
    for (uint32_t i = 0; i < 960; ++i) tone[i] = 0.1f * std::sin(2.0f * float(M_PI) * 1000.0f * (b * 960 + i) / 48000.0f);
    captureCallMonoFloat(m.core, tone.data(), 960);
  }
  EXPECT_EQ(m.core->monitorWrite.load(), 3u * 960);
  renderCallMonoFloat(m.core, out.data(), 960, 48000);
  EXPECT_EQ(m.core->monitorRead.load(), 960u) << "the mix plays the monitored voice";
  EXPECT_GT(std::fabs(out[252]), 0.05f) << "a crest of the monitored tone";
  for (int b = 3; b < 60; ++b) {
    for (uint32_t i = 0; i < 960; ++i) tone[i] = 0.1f * std::sin(2.0f * float(M_PI) * 1000.0f * (b * 960 + i) / 48000.0f);
    captureCallMonoFloat(m.core, tone.data(), 960);
  }
  EXPECT_EQ(m.core->feedbackGuard.load(), 1) << "a steady tone on the monitor trips the guard";
  EXPECT_EQ(m.core->feedbackEvents.load(), 1u);
  EXPECT_EQ(m.core->monitorWrite.load(), 30u * 1024 - 1) << "the copy stops at the tripping sample";
  m.core->monitorGeneration.store(2);
  captureCallMonoFloat(m.core, tone.data(), 960);
  EXPECT_EQ(m.core->feedbackGuard.load(), 0) << "switching the monitor on again re-arms it";
}

TEST(Mix, StereoBlockHoldsReceivedStereoAndConcealmentCountsOncePerCall) {
  MixCore m;
  m.core->receiveRunning.store(1);
  const auto mid = sine(6 * 960, 300.0, 9000.0), side = sine(6 * 960, 700.0, 3000.0);
  for (size_t at = 0; at < mid.size(); at += 960)
    ASSERT_TRUE(pushDecodedAudio(m.core, 1, mid.data() + at, 960, 1, 0, side.data() + at));
  std::vector<float> out(2 * 960);
  renderCallStereoFloat(m.core, out.data(), 960, 48000);
  EXPECT_EQ(m.core->rx.stereoActive.load(), 1);
  EXPECT_NE(out[2 * 100], out[2 * 100 + 1]) << "the side signal separates the channels";
  const int32_t before = m.core->rx.playoutUnderruns.load();
  for (int i = 0; i < 6; ++i) renderCallMonoFloat(m.core, out.data(), 960, 48000);
  EXPECT_EQ(m.core->rx.playoutUnderruns.load() - before, 1) << "the buffer ran dry in exactly one call";
  std::vector<float> longer(2 * 1024);
  for (int i = 0; i < 70; ++i) renderCallStereoFloat(m.core, longer.data(), 1024, 48000);
  EXPECT_EQ(m.core->rx.stereoActive.load(), 0) << "72,000 samples after the last stereo block";
}

}  // namespace
}  // namespace qm::callcore::test
