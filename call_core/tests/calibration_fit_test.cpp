// The calibration fit and the room-tone retake analysis through the shared library, loaded by
// absolute path, on takes made with espeak-ng and sox. Each case runs in a fresh process (one
// CTest entry per case): the voice DSP, its takes and the room-tone store live once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "library_loader.h"
#include "quillmere_audio/call_core.h"
#include "test_support.h"

namespace {

using qm::callcore::test::readRaw;
using qm::callcore::test::scratchDir;
using qm::callcore::test::waitFor;

struct VoiceDsp : qm::callcore::test::LoadedCallCore {
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_prepare);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_process_s16);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_set_profile);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_set_refine);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_begin_calibration_take);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_calibration_take_frames);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_calibration_fit_status);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_start_calibration_fit);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_get_calibration_profile);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_retake_room_tone);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_cancel_room_tone_retake);
};

VoiceDsp& dsp() {
  static VoiceDsp* d = new VoiceDsp();
  return *d;
}

// Runs a shell pipeline that writes 48 kHz mono 16-bit raw audio to `name` in the scratch folder.
std::vector<int16_t> made(const std::string& name, const std::string& command) {
  const auto raw = scratchDir() / name;
  const std::string out = "-r 48000 -c 1 -b 16 -e signed-integer '" + raw.string() + "'";
  std::string line = command;
  line.replace(line.find("OUT"), 3, out);
  if (std::system(line.c_str()) != 0) return {};
  return readRaw(raw);
}

std::vector<int16_t> spoken(const std::string& name, const std::string& words, const std::string& effects) {
  const auto wav = scratchDir() / (name + ".wav");
  return made(name + ".raw", "espeak-ng -s 150 -w '" + wav.string() + "' '" + words + "' && sox '" + wav.string() +
                                 "' OUT " + effects);
}

std::vector<int16_t> pinkNoise(double seconds, double gainDb) {
  return made("room.raw", "sox -n OUT synth " + std::to_string(seconds) + " pinknoise gain " + std::to_string(gainDb));
}

// The six takes: room tone, speech, whisper, sibilance, whispered sibilance and loud speech, each
// over the same quiet room.
std::vector<std::vector<int16_t>> fixtureTakes(bool silentWhisper) {
  const std::string words = "The quick brown fox jumps over the lazy dog while we talk about the weather today";
  const std::string sibilant = "She sells sea shells by the sea shore, six slippery snails slid slowly seaward";
  std::vector<std::vector<int16_t>> takes = {
      {},
      spoken("speech", words, "gain -n -12"),
      spoken("whisper", words, "highpass 1500 gain -n -30"),
      spoken("sibilant", sibilant, "gain -n -12"),
      spoken("whispered", sibilant, "highpass 1500 gain -n -30"),
      spoken("loud", words, "gain -n -1"),
  };
  const auto room = pinkNoise(8, -55);
  for (size_t t = 0; t < takes.size(); ++t) {
    auto& take = takes[t];
    take.resize(t == 0 ? 192000 : 384000, 0);
    if (t == 2 && silentWhisper) {
      std::fill(take.begin(), take.end(), int16_t{0});  // digital silence: nothing above the room
      continue;
    }
    for (size_t i = 0; i < take.size() && i < room.size(); ++i)
      take[i] = static_cast<int16_t>(std::clamp(take[i] + room[i], -32768, 32767));
  }
  return takes;
}

// Feeds samples in 20 ms capture blocks.
void feed(std::vector<int16_t> audio) {
  for (size_t at = 0; at + 960 <= audio.size(); at += 960)
    ASSERT_EQ(dsp().quillmere_audio_voice_dsp_process_s16(audio.data() + at, 960), 1);
}

struct Profile {
  std::vector<float> values = std::vector<float>(70), noise = std::vector<float>(257);
  float threshold = 0, ratio = 0;
};

Profile result() {
  Profile p;
  EXPECT_EQ(dsp().quillmere_audio_voice_dsp_get_calibration_profile(p.values.data(), 70, p.noise.data(), 257,
                                                                   &p.threshold, &p.ratio),
            1);
  return p;
}

int32_t accepted(const Profile& p) {
  return dsp().quillmere_audio_voice_dsp_set_profile(1, p.values.data(), 70, p.noise.data(), 257, p.threshold,
                                                      p.ratio);
}

// One profile value a case expects.
struct ValueCase {
  int index;
  float value;
};

bool settles() {
  return waitFor([] { return dsp().quillmere_audio_voice_dsp_calibration_fit_status() != 1; },
                 std::chrono::seconds(300));
}

void recordTakes(const std::vector<std::vector<int16_t>>& takes) {
  auto& d = dsp();
  for (uint32_t t = 0; t < 6; ++t) {
    if (t == 5) {
      EXPECT_EQ(d.quillmere_audio_voice_dsp_start_calibration_fit(), 0) << "a fit before six takes";
    }
    ASSERT_EQ(d.quillmere_audio_voice_dsp_begin_calibration_take(t), 1) << t;
    feed(takes[t]);
    EXPECT_EQ(d.quillmere_audio_voice_dsp_calibration_take_frames(), int32_t(takes[t].size())) << t;
  }
}

TEST(CalibrationFit, SixTakesFitToAProfileTheVoiceDspAccepts) {
  auto& d = dsp();
  ASSERT_NE(d.handle, nullptr);
  ASSERT_EQ(d.quillmere_audio_voice_dsp_prepare(48000), 1);
  const auto takes = fixtureTakes(false);
  ASSERT_FALSE(takes[1].empty());
  recordTakes(takes);
  ASSERT_EQ(d.quillmere_audio_voice_dsp_start_calibration_fit(), 1);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_start_calibration_fit(), 0) << "one fit at a time";
  // Cancel resets the takes but leaves a running fit alone.
  EXPECT_EQ(d.quillmere_audio_voice_dsp_cancel_room_tone_retake(), 1);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_calibration_take_frames(), 0);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_begin_calibration_take(1), 0);
  ASSERT_TRUE(settles());
  ASSERT_EQ(d.quillmere_audio_voice_dsp_calibration_fit_status(), 2);
  const Profile p = result();
  EXPECT_GE(p.values[3], 40.0f);
  EXPECT_LE(p.values[3], 90.0f);
  EXPECT_EQ(p.values[4], 2.0f);
  EXPECT_EQ(p.values[2], 1.0f);
  EXPECT_EQ(p.values[30], 1.0f) << "split-band de-esser";
  EXPECT_GE(p.ratio, 3.0f);
  EXPECT_LE(p.ratio, 5.0f);
  EXPECT_NEAR(p.values[41], p.threshold + 7.2f, 1e-5);
  EXPECT_GT(p.noise[10], 0.0f) << "the room's noise print";
  EXPECT_EQ(p.noise[200], 0.0f);
  EXPECT_EQ(accepted(p), 1);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_start_calibration_fit(), 0) << "a new fit needs new takes";
}

TEST(CalibrationFit, SilentWhisperTakeGivesNoExpansion) {
  auto& d = dsp();
  ASSERT_EQ(d.quillmere_audio_voice_dsp_prepare(48000), 1);
  recordTakes(fixtureTakes(true));
  ASSERT_EQ(d.quillmere_audio_voice_dsp_start_calibration_fit(), 1);
  ASSERT_TRUE(settles());
  ASSERT_EQ(d.quillmere_audio_voice_dsp_calibration_fit_status(), 2);
  const Profile p = result();
  // expMode, expRatio, expRange, the three band ranges, and the thresholds of an empty list.
  for (const ValueCase c : {ValueCase{12, 0}, {14, 1}, {15, 0}, {27, 0}, {28, 0}, {29, 0}, {13, -100}, {21, -100},
                            {22, -100}, {23, -100}})
    EXPECT_EQ(p.values[c.index], c.value) << c.index;
  EXPECT_EQ(accepted(p), 1);
}

TEST(CalibrationFit, RefineThroughARetakeCarriesTheNewNoisePrint) {
  auto& d = dsp();
  ASSERT_EQ(d.quillmere_audio_voice_dsp_retake_room_tone(), 0) << "not prepared";
  ASSERT_EQ(d.quillmere_audio_voice_dsp_prepare(48000), 1);
  ASSERT_EQ(d.quillmere_audio_voice_dsp_set_refine(6, 3, 20, 50, 50), 1);
  ASSERT_EQ(d.quillmere_audio_voice_dsp_retake_room_tone(), 1);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_calibration_fit_status(), 1);
  feed(pinkNoise(5.2, -40));
  ASSERT_TRUE(settles());
  ASSERT_EQ(d.quillmere_audio_voice_dsp_calibration_fit_status(), 2);
  const Profile p = result();
  // trim, speechClarity, clarityEnabled, comp, compThreshold and compRatio from loud 20 over the
  // baseline -22 dB and 2, spectral and wet, spectralRange half way from 12 to 24; the analysis
  // itself turns assist and the expander off.
  for (const ValueCase c : {ValueCase{52, 6}, {63, 50}, {62, 1}, {40, 1}, {41, -14.8f}, {42, 1.4f}, {9, 1}, {10, 1},
                            {11, 18}, {48, 0}, {12, 0}})
    EXPECT_NEAR(p.values[c.index], c.value, 1e-4) << c.index;
  EXPECT_LE(p.values[36], 1.0f);
  // Pink noise: the print falls from the low bins to the high ones, and stops at bin 128.
  EXPECT_GT(p.noise[2], 10 * p.noise[100]);
  EXPECT_GT(p.noise[100], 0.0f);
  for (int b = 129; b < 257; ++b) ASSERT_EQ(p.noise[b], 0.0f) << b;
  EXPECT_EQ(accepted(p), 1);

  // A retake cancelled while it waits for its room tone ends idle, without a result.
  ASSERT_EQ(d.quillmere_audio_voice_dsp_retake_room_tone(), 1);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_cancel_room_tone_retake(), 1);
  ASSERT_TRUE(settles());
  EXPECT_EQ(d.quillmere_audio_voice_dsp_calibration_fit_status(), 0);
  std::vector<float> values(70), noise(257);
  float threshold = 0, ratio = 0;
  EXPECT_EQ(d.quillmere_audio_voice_dsp_get_calibration_profile(values.data(), 70, noise.data(), 257, &threshold,
                                                                &ratio),
            0);
}

TEST(CalibrationFit, RetakeWithoutAudioFailsAfterItsWaitAndTakeZeroStartsOver) {
  auto& d = dsp();
  ASSERT_EQ(d.quillmere_audio_voice_dsp_prepare(48000), 1);
  ASSERT_EQ(d.quillmere_audio_voice_dsp_retake_room_tone(), 1);
  // No process call ever captures the room tone: the analysis gives up after 12 s.
  ASSERT_TRUE(settles());
  EXPECT_EQ(d.quillmere_audio_voice_dsp_calibration_fit_status(), -1);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_start_calibration_fit(), 0);
  ASSERT_EQ(d.quillmere_audio_voice_dsp_begin_calibration_take(0), 1);
  EXPECT_EQ(d.quillmere_audio_voice_dsp_calibration_fit_status(), 0);
}

}  // namespace
