// The voice DSP through the shared library, loaded by absolute path. Each case runs in a fresh
// process (one CTest entry per case): the voice DSP state lives once per process.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "library_loader.h"
#include "quillmere_audio/call_core.h"

namespace {

struct VoiceDsp : qm::callcore::test::LoadedCallCore {
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_prepare);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_process_f32);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_process_s16);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_set_profile);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_begin_calibration_take);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_calibration_take_frames);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_cancel_room_tone_retake);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_get_calibration_profile);
};

VoiceDsp& dsp() {
  static VoiceDsp* d = new VoiceDsp();
  return *d;
}

// The default values of the 70, then the changes a case needs.
std::vector<float> defaults() {
  return {1,   2.5f, 1,   70,  4,   0,   400, 0,    0.7f, 0,   0.5f, 4,  1,   -55, 1.3f, 3,   6,    2,
          80,  180,  2,   -55, -55, -60, 1.5f, 1.3f, 1.3f, 6,  3,   3,   1,   6500, 2,    4500, -35, 0.22f,
          4,   0.5f, 50,  0,   1,   -22, 2,    6,    10,   80, 250, 1,   0,   -45, -30,  500, 0,    0,
          -26, 9,    -60, 2500, 0,  6,   1,    40,   0,    0,  0,   -2,  -5,   2.5f, 100, 0};
}

// Every stage switch off and trim 0: the voice DSP is a pure 256-sample delay.
std::vector<float> stagesOff() {
  auto v = defaults();
  for (int i : {0, 2, 5, 9, 12, 30, 40, 48, 53, 58, 62}) v[i] = 0;
  return v;
}

int32_t send(const std::vector<float>& values, const std::vector<float>& noise, uint32_t version = 1,
             float threshold = -22, float ratio = 2) {
  return dsp().quillmere_audio_voice_dsp_set_profile(version, values.data(), static_cast<uint32_t>(values.size()),
                                                     noise.data(), static_cast<uint32_t>(noise.size()), threshold,
                                                     ratio);
}

std::vector<float> sine(size_t n, double hz = 440, float amplitude = 0.1f) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / 48000.0));
  return out;
}

TEST(VoiceDspLibrary, PrepareBoundsAndRefusedProcessCalls) {
  auto& d = dsp();
  ASSERT_NE(d.handle, nullptr);
  std::vector<float> buffer(64, 0.25f);
  std::vector<int16_t> pcm(64, 1234);
  // Before prepare, with a null pointer or count 0: refused, buffers untouched.
  EXPECT_EQ(d.quillmere_audio_voice_dsp_process_f32(buffer.data(), buffer.data(), 64), 0);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_process_s16(pcm.data(), 64), 0);
  struct Case {
    uint32_t rate;
    int32_t result;
  };
  for (const Case c : {Case{15999, 0}, Case{96001, 0}, Case{16000, 1}, Case{96000, 1}, Case{48000, 1}})
    EXPECT_EQ(d.quillmere_audio_voice_dsp_prepare(c.rate), c.result) << c.rate;
  EXPECT_EQ(d.quillmere_audio_voice_dsp_process_f32(nullptr, buffer.data(), 64), 0);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_process_f32(buffer.data(), nullptr, 64), 0);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_process_f32(buffer.data(), buffer.data(), 0), 0);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_process_s16(nullptr, 64), 0);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_process_s16(pcm.data(), 0), 0);
  EXPECT_EQ(buffer, std::vector<float>(64, 0.25f));
  EXPECT_EQ(pcm, std::vector<int16_t>(64, 1234));
  EXPECT_EQ(d.quillmere_audio_voice_dsp_process_f32(buffer.data(), buffer.data(), 64), 1);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_process_s16(pcm.data(), 64), 1);
}

TEST(VoiceDspLibrary, EveryStageOffDelaysBy256SamplesAcrossChunks) {
  auto& d = dsp();
  ASSERT_EQ(send(stagesOff(), std::vector<float>(257, 0.0f)), 1);
  ASSERT_EQ(d.quillmere_audio_voice_dsp_prepare(48000), 1);
  // 5,000 samples in one call run as chunks of 2,048, 2,048 and 904; in place.
  const auto in = sine(5000);
  auto out = in;
  ASSERT_EQ(d.quillmere_audio_voice_dsp_process_f32(out.data(), out.data(), 5000), 1);
  double worst = 0;
  for (size_t i = 0; i < 5000; ++i) worst = std::max(worst, double(std::fabs(out[i] - (i >= 256 ? in[i - 256] : 0.0f))));
  EXPECT_LE(worst, 1e-6);
  for (size_t i = 256; i < 5000; ++i)
    if (std::fabs(out[i] - in[i - 256]) > 1e-6) {
      ADD_FAILURE() << "first difference at " << i << ": " << out[i] << " vs " << in[i - 256];
      break;
    }
}

TEST(VoiceDspLibrary, ProfileRefusalsInTheirOrder) {
  const std::vector<float> noise(257, 0.0f);
  struct Case {
    const char* name;
    std::function<int32_t()> send;
    int32_t result;
  };
  auto with = [](int index, float value) {
    auto v = defaults();
    v[index] = value;
    return v;
  };
  auto bin = [](float value) {
    std::vector<float> n(257, 0.0f);
    n[100] = value;
    return n;
  };
  const float aboveMillion = std::nextafter(1000000.0f, 2000000.0f);
  const Case cases[] = {
      {"defaults", [&] { return send(defaults(), noise); }, 1},
      {"version 2", [&] { return send(defaults(), noise, 2); }, 0},
      {"69 values", [&] {
         auto v = defaults();
         v.pop_back();
         return send(v, noise);
       }, 0},
      {"256 bins", [&] { return send(defaults(), std::vector<float>(256, 0.0f)); }, 0},
      {"baseline -60 and 1", [&] { return send(defaults(), noise, 1, -60, 1); }, 1},
      {"baseline 0 and 8", [&] { return send(defaults(), noise, 1, 0, 8); }, 1},
      {"baseline 0.5 dB", [&] { return send(defaults(), noise, 1, 0.5f, 2); }, 0},
      {"baseline ratio NaN", [&] { return send(defaults(), noise, 1, -22, std::nanf("")); }, 0},
      {"hpfOrder 3", [&] { return send(with(4, 3), noise); }, 0},
      {"hpfOrder 2", [&] { return send(with(4, 2), noise); }, 1},
      {"expMode 1.5", [&] { return send(with(12, 1.5f), noise); }, 0},
      {"hpfHz 39", [&] { return send(with(3, 39), noise); }, 0},
      {"trim infinite", [&] { return send(with(52, INFINITY), noise); }, 0},
      {"assistFloor = assistCeil", [&] {
         auto v = with(49, -40);
         v[50] = -40;
         return send(v, noise);
       }, 0},
      {"clipKnee = ceiling", [&] {
         auto v = with(66, -2);
         return send(v, noise);
       }, 0},
      {"bin 1,000,000", [&] { return send(defaults(), bin(1000000.0f)); }, 1},
      {"bin above 1,000,000", [&] { return send(defaults(), bin(aboveMillion)); }, 0},
      {"bin negative", [&] { return send(defaults(), bin(-1e-9f)); }, 0},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.send(), c.result) << c.name;
    accepted += c.result;
  }
  // Nothing drains the queue before prepare: 64 accepted changes fill it, the 65th is refused.
  for (int i = accepted; i < 64; ++i) ASSERT_EQ(send(defaults(), noise), 1) << i;
  EXPECT_EQ(send(defaults(), noise), 0);
}

TEST(VoiceDspLibrary, OnlyTheNewerOfTwoProfilesQueuedDuringACrossfadeApplies) {
  auto& d = dsp();
  const std::vector<float> noise(257, 0.0f);
  ASSERT_EQ(send(stagesOff(), noise), 1);
  ASSERT_EQ(d.quillmere_audio_voice_dsp_prepare(48000), 1);
  auto trimmed = [&](float db) {
    auto v = stagesOff();
    v[52] = db;
    return v;
  };
  auto in = sine(48480);
  auto out = in;
  ASSERT_EQ(send(trimmed(6), noise), 1);
  ASSERT_EQ(d.quillmere_audio_voice_dsp_process_f32(in.data(), out.data(), 480), 1);  // crossfade running
  ASSERT_EQ(send(trimmed(-12), noise), 1);
  ASSERT_EQ(send(trimmed(-6), noise), 1);
  // Capture-sized calls: a queued profile applies at the start of the first call after the crossfade.
  for (size_t at = 480; at < 48000; at += 960)
    ASSERT_EQ(d.quillmere_audio_voice_dsp_process_f32(in.data() + at, out.data() + at, 960), 1);
  // After both crossfades and the trim glide, the level is the input's -6 dB; -12 never applied.
  const double inRms = std::sqrt(0.005), tail = 24000;
  double sum = 0;
  for (size_t i = 48000 - tail; i < 48000; ++i) sum += double(out[i]) * out[i];
  EXPECT_NEAR(20 * std::log10(std::sqrt(sum / tail) / inRms), -6.0, 0.05);
}

TEST(VoiceDspLibrary, SixteenBitOutputSaturates) {
  auto& d = dsp();
  auto v = stagesOff();
  v[52] = 12;  // trim +12 dB; the limiter's ceiling is far above full scale of 16 bits
  v[65] = -0.3f;
  v[66] = -1;
  ASSERT_EQ(send(v, std::vector<float>(257, 0.0f)), 1);
  ASSERT_EQ(d.quillmere_audio_voice_dsp_prepare(48000), 1);
  std::vector<int16_t> pcm(4096);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i / 8) % 2 ? -32768 : 32767;
  ASSERT_EQ(d.quillmere_audio_voice_dsp_process_s16(pcm.data(), static_cast<uint32_t>(pcm.size())), 1);
  int16_t lowest = 0, highest = 0;
  for (size_t i = 300; i < pcm.size(); ++i) {
    lowest = std::min(lowest, pcm[i]);
    highest = std::max(highest, pcm[i]);
  }
  // The limiter keeps peaks under -0.3 dBFS, so no sample wraps to the other sign's extreme.
  EXPECT_LT(highest, 32767);
  EXPECT_GT(lowest, -32768);
  EXPECT_GT(highest, 28000);
}

TEST(VoiceDspLibrary, CalibrationTakesRecordInOrder) {
  auto& d = dsp();
  EXPECT_EQ(d.quillmere_audio_voice_dsp_begin_calibration_take(0), 0) << "not prepared";
  ASSERT_EQ(d.quillmere_audio_voice_dsp_prepare(48000), 1);
  auto record = [&](int32_t frames) {
    std::vector<int16_t> block(1000, 100);
    for (int32_t done = 0; done < frames; done += 1000)
      ASSERT_EQ(d.quillmere_audio_voice_dsp_process_s16(block.data(), 1000), 1);
  };
  EXPECT_EQ(d.quillmere_audio_voice_dsp_begin_calibration_take(1), 0) << "take 0 first";
  EXPECT_EQ(d.quillmere_audio_voice_dsp_begin_calibration_take(6), 0);
  ASSERT_EQ(d.quillmere_audio_voice_dsp_begin_calibration_take(0), 1);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_begin_calibration_take(0), 0) << "already recording";
  record(200000);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_calibration_take_frames(), 192000);
  ASSERT_EQ(d.quillmere_audio_voice_dsp_begin_calibration_take(1), 1);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_calibration_take_frames(), 0);
  record(390000);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_calibration_take_frames(), 384000);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_begin_calibration_take(0), 0) << "no starting over mid-way";
  EXPECT_EQ(d.quillmere_audio_voice_dsp_begin_calibration_take(1), 0) << "no second take 1";
  EXPECT_EQ(d.quillmere_audio_voice_dsp_cancel_room_tone_retake(), 0);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_calibration_take_frames(), 0);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_begin_calibration_take(0), 1) << "cancel starts over";
  std::vector<float> values(70), noise(257);
  float threshold = 0, ratio = 0;
  EXPECT_EQ(d.quillmere_audio_voice_dsp_get_calibration_profile(values.data(), 70, noise.data(), 257, &threshold,
                                                                &ratio),
            0)
      << "no fit result";
}

}  // namespace
