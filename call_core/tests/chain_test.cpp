// The send chain measured inside the library: the core's own frame queues are observed
// directly, so each case can wait for the encoder thread deterministically. Each case runs in
// a fresh process (one CTest entry per case).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "call_core_internal.h"
#include "quillmere_audio/call_core.h"
#include "test_support.h"

namespace qm::callcore::test {
namespace {

// A core that is not installed, with send running and no encoder thread: its frames stay in
// the PCM frame queue for inspection.
struct DetachedCore {
  CallCore* core = allocateCallCore();
  DetachedCore() {
    quillmere_audio_voice_dsp_prepare(48000);
    // The chain's stages are measured sample for sample: the voice DSP (a 256-sample delay and
    // its own gain stages) stays out of the way, bypassed from the first block.
    core->voiceDspBypass.store(1);
    core->previousBypass = 1;
    core->sendRunning.store(1);
    core->muted.store(0);
  }
  const PcmFrameSlot& frame(uint32_t i) const { return core->pcmQueue[i % kQueueSize]; }
};

// Feeds a hosted session frame by frame, waiting for the encoder thread after each frame, and
// collects what a format-1 reader sees per frame.
struct HostedSession {
  CallCore* core = nullptr;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(64 * 1300);

  HostedSession() {
    EXPECT_EQ(quillmere_audio_host_ensure_core(), 1);
    core = currentCallCore();
    EXPECT_EQ(quillmere_audio_host_start(), 1);
    EXPECT_EQ(quillmere_audio_host_set_muted(0), 1);
  }
  ~HostedSession() { EXPECT_EQ(quillmere_audio_host_stop(), 1); }

  void pushFrame(const int16_t* samples) {
    EXPECT_EQ(quillmere_audio_capture_pcm(samples, 960), 1);
    EXPECT_TRUE(waitFor([&] { return core->pcmRead.load() == core->pcmWrite.load(); }));
  }
  std::vector<std::vector<uint8_t>> readV1() {
    const int32_t n = quillmere_audio_read_encoded_frames(buffer.data(), static_cast<int32_t>(buffer.size()));
    EXPECT_GE(n, 0);
    return parseV1(buffer.data(), std::max(n, 0));
  }
  std::vector<V2Record> readV2() {
    const int32_t n = quillmere_audio_read_encoded_frames_v2(buffer.data(), static_cast<int32_t>(buffer.size()));
    EXPECT_GE(n, 0);
    return parseV2(buffer.data(), std::max(n, 0));
  }
};

bool isMarker(const std::vector<uint8_t>& r) { return r.size() == 1 && r[0] == 0xFF; }

TEST(Chain, SilenceGivesOneMarkerThenNothingUntilSpeechResumes) {
  const auto speech = speech48k(2.0, "Hello there, this is a call.");
  ASSERT_FALSE(speech.empty());
  std::vector<int16_t> audio(speech);
  audio.resize(audio.size() + 6 * 48000, 0);
  audio.insert(audio.end(), speech.begin(), speech.end());
  const size_t silenceStart = speech.size() / 960;
  size_t firstVoiced = 0;  // the speech begins with a short pause
  while (firstVoiced < silenceStart) {
    std::vector<float> frame(960);
    for (size_t j = 0; j < 960; ++j) frame[j] = speech[firstVoiced * 960 + j] / 32768.0f;
    if (rmsDb(frame.data(), 960) >= 20 * std::log10(0.012)) break;
    ++firstVoiced;
  }
  const size_t resume = silenceStart + 300 + firstVoiced;

  HostedSession session;
  std::vector<std::vector<std::vector<uint8_t>>> perFrame;
  for (size_t f = 0; f < audio.size() / 960; ++f) {
    session.pushFrame(audio.data() + f * 960);
    perFrame.push_back(session.readV1());
  }
  size_t markers = 0, markerFrame = 0;
  for (size_t f = 0; f < perFrame.size(); ++f)
    for (const auto& r : perFrame[f])
      if (isMarker(r)) {
        ++markers;
        markerFrame = f;
      }
  ASSERT_EQ(markers, 1u);
  EXPECT_GT(markerFrame, silenceStart + 200);  // the send fades out over 5 s first
  EXPECT_LT(markerFrame, resume);
  for (size_t f = 0; f < silenceStart; ++f) EXPECT_FALSE(perFrame[f].empty()) << f;
  for (size_t f = markerFrame + 1; f < resume; ++f) EXPECT_TRUE(perFrame[f].empty()) << f;
  for (size_t f = resume; f < perFrame.size(); ++f) {
    ASSERT_EQ(perFrame[f].size(), 1u) << f;
    EXPECT_GT(perFrame[f][0].size(), 2u) << f;
  }
}

TEST(Chain, TestToneOnSilentInput) {
  ASSERT_EQ(quillmere_audio_set_encoder_test_tone(1000.0f, 0), 0);
  const std::vector<int16_t> silence(960, 0);
  std::vector<std::vector<uint8_t>> packets;
  {
    HostedSession session;
    for (int f = 0; f < 50; ++f) {
      session.pushFrame(silence.data());
      for (auto& r : session.readV2()) packets.push_back(std::move(r.packet));
    }
  }
  ASSERT_EQ(packets.size(), 50u);
  const auto decoded = decodeAll(packets);
  ASSERT_EQ(decoded.size(), 48000u);
  const float* steady = decoded.data() + 4800;
  const size_t n = decoded.size() - 4800;
  EXPECT_NEAR(zeroCrossingHz(steady, n, 48000.0), 1000.0, 10.0);
  EXPECT_NEAR(rmsDb(steady, n), -35.0, 1.0);

  ASSERT_EQ(quillmere_audio_set_encoder_test_tone(-5.0f, 0), 0);
  packets.clear();
  {
    HostedSession session;
    for (int f = 0; f < 20; ++f) {
      session.pushFrame(silence.data());
      for (auto& r : session.readV2()) packets.push_back(std::move(r.packet));
    }
  }
  const auto quiet = decodeAll(packets);
  ASSERT_FALSE(quiet.empty());
  EXPECT_LT(rmsDb(quiet.data(), quiet.size()), -90.0);
}

TEST(Chain, MutedFramesCarryTheNotSendingState) {
  const auto speech = speech48k(0.4, "Muted.");
  ASSERT_FALSE(speech.empty());
  HostedSession session;
  ASSERT_EQ(quillmere_audio_host_set_muted(1), 1);
  for (size_t f = 0; f < speech.size() / 960; ++f) session.pushFrame(speech.data() + f * 960);
  const auto v2 = session.readV2();
  ASSERT_EQ(v2.size(), speech.size() / 960);
  for (const auto& r : v2) {
    EXPECT_EQ(r.voiceState, kNotSending);
    EXPECT_TRUE(r.flags & kFlagSilent);
    EXPECT_TRUE(r.packet.empty());
  }
  for (size_t f = 0; f < speech.size() / 960; ++f) session.pushFrame(speech.data() + f * 960);
  EXPECT_TRUE(session.readV1().empty());
}

TEST(Chain, DeviceBufferOfThousandFramesGivesOneBlock) {
  DetachedCore c;
  std::vector<float> buffer(1000, 0.25f);
  captureCallMonoFloat(c.core, buffer.data(), 1000);
  EXPECT_EQ(c.core->pcmWrite.load(), 1u);
  EXPECT_EQ(c.core->samplesInBlock, 40u);
  EXPECT_EQ(c.frame(0).capturePosition, 0u);
  EXPECT_FLOAT_EQ(c.frame(0).main[500], 0.25f);
  captureCallMonoFloat(c.core, buffer.data(), 920);
  EXPECT_EQ(c.core->pcmWrite.load(), 2u);
  EXPECT_EQ(c.frame(1).capturePosition, 960u);
}

TEST(Chain, UnmuteMidBlockSilencesTheEarlierSamples) {
  DetachedCore c;
  c.core->muted.store(1);
  std::vector<float> buffer(960, 0.5f);
  captureCallMonoFloat(c.core, buffer.data(), 300);
  c.core->muted.store(0);
  captureCallMonoFloat(c.core, buffer.data(), 660);
  ASSERT_EQ(c.core->pcmWrite.load(), 1u);
  const PcmFrameSlot& f = c.frame(0);
  EXPECT_EQ(f.main[299], 0.0f);
  EXPECT_FLOAT_EQ(f.main[300], 0.5f);
  EXPECT_TRUE(f.flags & kFlagBoundary);
  EXPECT_EQ(f.sending, 1);
}

void halve(float* samples, uint64_t frames, void*) {
  for (uint64_t i = 0; i < frames; ++i) samples[i] *= 0.5f;
}

TEST(Chain, VoiceFxHookFadesInOverOneFrame) {
  DetachedCore c;
  std::vector<float> buffer(960, 0.5f);
  EXPECT_EQ(quillmere_audio_set_voice_fx_hook(nullptr, nullptr), 0);
  ASSERT_EQ(quillmere_audio_set_voice_fx_hook(halve, nullptr), 1);
  for (int f = 0; f < 2; ++f) captureCallMonoFloat(c.core, buffer.data(), 960);
  EXPECT_EQ(quillmere_audio_clear_voice_fx_hook(), 0);
  captureCallMonoFloat(c.core, buffer.data(), 960);
  ASSERT_EQ(c.core->pcmWrite.load(), 3u);
  // First frame ramps from dry to halved, second is halved; once removed the hook's output is
  // gone, so the third frame is the dry signal.
  EXPECT_NEAR(c.frame(0).main[0], 0.5f - 0.25f / 960, 1e-4);
  EXPECT_NEAR(c.frame(0).main[479], 0.375f, 1e-4);
  EXPECT_NEAR(c.frame(0).main[959], 0.25f, 1e-4);
  EXPECT_NEAR(c.frame(1).main[100], 0.25f, 1e-4);
  EXPECT_NEAR(c.frame(2).main[0], 0.5f, 1e-4);
  EXPECT_NEAR(c.frame(2).main[959], 0.5f, 1e-4);
}

TEST(Chain, ResampledDeviceInputReachesTheChainAt48k) {
  DetachedCore c;
  ASSERT_TRUE(configureCallResampler(c.core->primaryResampler, 44100, 48000));
  std::vector<float> buffer(441 * 20);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 500 * i / 44100.0));
  captureCallMonoFloat(c.core, buffer.data(), static_cast<int>(buffer.size()));
  EXPECT_EQ(c.core->pcmWrite.load() * 960 + c.core->samplesInBlock, 9600u);
}

TEST(Chain, InputLevelAndReaderCodes) {
  ASSERT_EQ(quillmere_audio_host_ensure_core(), 1);
  float peak = 0.0f, mean = 0.0f;
  EXPECT_EQ(quillmere_audio_get_input_level(&peak, &mean), -1);  // send not running
  uint8_t tiny[4];
  EXPECT_EQ(quillmere_audio_read_encoded_frames(tiny, 4), -1);
  HostedSession session;
  EXPECT_EQ(quillmere_audio_get_input_level(&peak, nullptr), -1);
  ASSERT_EQ(quillmere_audio_get_input_level(&peak, &mean), 0);
  EXPECT_EQ(peak, -120.0f);
  EXPECT_EQ(mean, -120.0f);
  std::vector<int16_t> tone(4800);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 1000 * i / 48000.0));
  for (int f = 0; f < 5; ++f) session.pushFrame(tone.data() + f * 960);
  ASSERT_EQ(quillmere_audio_get_input_level(&peak, &mean), 0);
  EXPECT_NEAR(peak, -6.02f, 0.1f);
  EXPECT_NEAR(mean, -9.03f, 0.1f);
  // A buffer too small for the first packet loses nothing.
  const int32_t refused = quillmere_audio_read_encoded_frames(tiny, 4);
  ASSERT_LT(refused, -5);
  std::vector<uint8_t> exact(static_cast<size_t>(-refused - 1));
  EXPECT_EQ(quillmere_audio_read_encoded_frames(exact.data(), static_cast<int32_t>(exact.size())), -refused - 1);
}

TEST(Chain, StereoCaptureReopensTheEncoderWithTwoChannels) {
  const auto speech = speech48k(0.6, "Left and right.");
  ASSERT_FALSE(speech.empty());
  ASSERT_EQ(quillmere_audio_set_encoder_channels(2), 0);
  ASSERT_EQ(quillmere_audio_set_encoder_channels(3), -1);
  HostedSession session;
  std::vector<int16_t> stereo(speech.size() * 2);
  for (size_t i = 0; i < speech.size(); ++i) {
    stereo[2 * i] = speech[i];
    stereo[2 * i + 1] = static_cast<int16_t>(speech[(i + 480) % speech.size()] / 2);
  }
  std::vector<V2Record> records;
  for (size_t f = 0; f < speech.size() / 960; ++f) {
    ASSERT_EQ(quillmere_audio_capture_stereo_pcm(stereo.data() + f * 1920, 960), 1);
    ASSERT_TRUE(waitFor([&] { return session.core->pcmRead.load() == session.core->pcmWrite.load(); }));
    for (auto& r : session.readV2()) records.push_back(std::move(r));
  }
  ASSERT_EQ(records.size(), speech.size() / 960);
  EXPECT_TRUE(records[0].flags & kFlagBoundary);
  for (const auto& r : records) {
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(opus_packet_get_nb_channels(r.packet.data()), 2);
  }
  EXPECT_EQ(quillmere_audio_get_encoder_channels(), 2);
}

TEST(Chain, DevicePathOwnerRefusesTheHost) {
  ASSERT_EQ(quillmere_audio_host_ensure_core(), 1);
  CallCore* core = currentCallCore();
  EXPECT_EQ(quillmere_audio_host_render(0), -1);
  EXPECT_EQ(quillmere_audio_host_render(2049), -1);
  EXPECT_EQ(quillmere_audio_host_render(2048), 0);
  ASSERT_TRUE(claimCallCore(core, kOwnerDevice));
  EXPECT_EQ(quillmere_audio_host_start(), -2);
  uint64_t id = 0;
  EXPECT_EQ(quillmere_audio_host_start_session(&id), -2);
  EXPECT_EQ(quillmere_audio_host_stop(), 0);
  EXPECT_EQ(core->owner.load(), kOwnerDevice);
  EXPECT_EQ(core->claimRefusals.load(), 2u);
  releaseCallCoreClaim(core, kOwnerHost);  // another owner's release leaves the claim in place
  EXPECT_EQ(core->owner.load(), kOwnerDevice);
  releaseCallCoreClaim(core, kOwnerDevice);
  ASSERT_EQ(quillmere_audio_host_start(), 1);
  EXPECT_EQ(quillmere_audio_host_render(2048), 1);
  EXPECT_FALSE(claimCallCore(core, kOwnerDevice));
  EXPECT_EQ(quillmere_audio_host_stop(), 1);
  EXPECT_EQ(quillmere_audio_host_render(2048), 0);
}

TEST(Chain, EncoderRunsAtLeastSixtyFourKilobits) {
  const auto speech = speech48k(0.5, "Bitrate.");
  ASSERT_FALSE(speech.empty());
  HostedSession session;
  struct Case {
    uint32_t requested, running;
  };
  size_t f = 0;
  for (const Case c : {Case{6000, 64000}, Case{128000, 128000}, Case{0, 64000}}) {
    ASSERT_EQ(quillmere_audio_set_encoder_bitrate(c.requested, 0), 0);
    for (int k = 0; k < 3; ++k, ++f) session.pushFrame(speech.data() + (f % (speech.size() / 960)) * 960);
    session.readV2();
    EXPECT_EQ(session.core->stats.reportedBitrate.load(), static_cast<int32_t>(c.running)) << c.requested;
  }
  ASSERT_EQ(quillmere_audio_set_encoder_loss(10, 1), 0);
  ASSERT_EQ(quillmere_audio_set_encoder_profile(1), 0);
  ASSERT_EQ(quillmere_audio_set_encoder_loss(101, 0), -1);
  session.pushFrame(speech.data());
  EXPECT_EQ(session.core->stats.preset.load(), 1u);
  EXPECT_EQ(session.core->stats.expectedLoss.load(), 5u);
  EXPECT_EQ(session.core->stats.lossFlagPending.load(), 0u);
}

TEST(Chain, LegacyReaderTurnsTheFortyMillisecondModeOff) {
  const auto speech = speech48k(0.5, "Legacy reader.");
  ASSERT_FALSE(speech.empty());
  ASSERT_EQ(quillmere_audio_set_lean_wire(1), 0);
  ASSERT_EQ(quillmere_audio_set_frame_ms(40), 0);
  HostedSession session;
  EXPECT_TRUE(session.readV1().empty());
  std::vector<std::vector<uint8_t>> packets;
  for (size_t f = 0; f < speech.size() / 960; ++f) {
    session.pushFrame(speech.data() + f * 960);
    for (auto& p : session.readV1()) packets.push_back(std::move(p));
  }
  ASSERT_EQ(packets.size(), speech.size() / 960);
  for (const auto& p : packets)
    EXPECT_EQ(opus_packet_get_nb_samples(p.data(), static_cast<opus_int32>(p.size()), 48000), 960);
  EXPECT_EQ(session.core->stats.frameMs.load(), 20u);
}

TEST(Chain, DriveExportsStoreClampedValues) {
  EXPECT_EQ(quillmere_audio_set_drive_sender(1), 0);  // no core yet
  ASSERT_EQ(quillmere_audio_host_ensure_core(), 1);
  CallCore* core = currentCallCore();
  EXPECT_EQ(quillmere_audio_set_drive_params(-100.0f, 5000.0f, 20.0f), 1);
  EXPECT_EQ(core->driveDepth.load(), -60.0f);
  EXPECT_EQ(core->driveHold.load(), 2000.0f);
  EXPECT_EQ(core->driveCutoff.load(), 60.0f);
  EXPECT_EQ(quillmere_audio_set_drive_params(-20.0f, NAN, 100.0f), 0);
  EXPECT_EQ(core->driveDepth.load(), -60.0f);
  EXPECT_EQ(quillmere_audio_set_drive_sender(1), 1);
  EXPECT_EQ(core->driveSender.load(), 1);
  EXPECT_EQ(quillmere_audio_set_drive_listener(7, 1), 1);
  EXPECT_EQ(quillmere_audio_set_drive_listener(8, 1), 0);
}

TEST(Chain, DriveSenderDropsSteadyBackgroundNoise) {
  DetachedCore c;
  c.core->driveSender.store(1);
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> buffer(960);
  double lastDb = 0.0;
  for (uint32_t f = 0; f < 60; ++f) {
    for (float& x : buffer) x = noise(random);
    captureCallMonoFloat(c.core, buffer.data(), 960);
    lastDb = rmsDb(c.frame(f).main, 960);
    c.core->pcmRead.store(c.core->pcmWrite.load());
  }
  EXPECT_LT(lastDb, 20 * std::log10(0.05) - 25.0);  // the gate holds the noise near the 30 dB depth
}

}  // namespace
}  // namespace qm::callcore::test
