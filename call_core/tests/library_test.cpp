// The shared library as a host uses it: loaded by absolute path with dlopen, functions bound by
// name. Each case runs in a fresh process (one CTest entry per case), since the core and its
// saved settings live once per process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <set>

#include "quillmere_audio/call_core.h"
#include "test_support.h"

namespace qm::callcore::test {
namespace {

struct Library {
  void* handle = nullptr;
  template <typename F>
  F* bind(F*, const char* name) {
    return reinterpret_cast<F*>(dlsym(handle, name));
  }
#define QM_BIND(fn) decltype(&::fn) fn = bind(&::fn, #fn)
  Library() : handle(dlopen(QM_CALL_CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  QM_BIND(quillmere_audio_abi_version);
  QM_BIND(quillmere_audio_host_ensure_core);
  QM_BIND(quillmere_audio_host_start);
  QM_BIND(quillmere_audio_host_start_session);
  QM_BIND(quillmere_audio_host_stop);
  QM_BIND(quillmere_audio_host_stop_session);
  QM_BIND(quillmere_audio_host_set_muted);
  QM_BIND(quillmere_audio_get_host_stats);
  QM_BIND(quillmere_audio_get_encoder_stats);
  QM_BIND(quillmere_audio_get_encoder_channels);
  QM_BIND(quillmere_audio_capture_pcm);
  QM_BIND(quillmere_audio_read_encoded_frames_v2);
  QM_BIND(quillmere_audio_set_encoder_profile);
  QM_BIND(quillmere_audio_set_encoder_bitrate);
  QM_BIND(quillmere_audio_set_encoder_config);
  QM_BIND(quillmere_audio_set_frame_ms);
  QM_BIND(quillmere_audio_set_lean_wire);
  QM_BIND(quillmere_audio_set_voice_dsp_bypass);
  QM_BIND(quillmere_audio_set_drive_params);
  QM_BIND(quillmere_audio_enqueue_encoded_frames_for_source);
  QM_BIND(quillmere_audio_release_source);
  QM_BIND(quillmere_audio_set_source_gain);
  QM_BIND(quillmere_audio_host_render);
  QM_BIND(quillmere_audio_read_decoded_room_pcm);
  QM_BIND(quillmere_audio_set_analysis_source_slot);
  QM_BIND(quillmere_audio_set_archive_source);
  QM_BIND(quillmere_audio_set_room_timeshift_hook);
  QM_BIND(quillmere_audio_get_buffer_stats);
  QM_BIND(quillmere_audio_get_rx_stereo);
  QM_BIND(quillmere_audio_get_rx_level);
  QM_BIND(quillmere_audio_enqueue_whisper_frames_for_source);
  QM_BIND(quillmere_audio_get_receive_stats);
  QM_BIND(quillmere_audio_set_aec_mode);
  QM_BIND(quillmere_audio_get_aec_status);
  QM_BIND(quillmere_audio_get_send_gate);
  QM_BIND(quillmere_audio_get_self_echo);
  QM_BIND(quillmere_audio_voice_dsp_prepare);
  QM_BIND(quillmere_audio_voice_dsp_process_s16);
#undef QM_BIND
};

Library& lib() {
  static Library* l = new Library();
  return *l;
}

struct HostStats {
  uint32_t size;
  int32_t owner;
  uint64_t accepted, refused, rendered, renderRefused;
  int64_t overflows, pushFailures;
  uint64_t freshFailures, claimRefusals, startStops, conflicts;
};
static_assert(sizeof(HostStats) == 88);

HostStats hostStats() {
  HostStats s{};
  s.size = sizeof s;
  lib().quillmere_audio_get_host_stats(&s);
  return s;
}

struct EncoderStatsRecord {
  uint32_t size, preset;
  int32_t reported, measured;
  uint32_t frameMs, dtx, lossFlag, expectedLoss, leanWire, lastBytes;
  uint64_t packets, bytes, reserved;
};
static_assert(sizeof(EncoderStatsRecord) == 64);

TEST(Library, ExportsExactlyTheSeventyNames) {
  ASSERT_NE(lib().handle, nullptr) << dlerror();
  EXPECT_EQ(lib().quillmere_audio_abi_version(), 2);
  std::set<std::string> expected;
  std::ifstream names(QM_EXPORTED_NAMES);
  for (std::string line; std::getline(names, line);)
    if (!line.empty()) expected.insert(line);
  ASSERT_EQ(expected.size(), 70u);
  std::set<std::string> found;
  FILE* pipe = popen("nm -D --defined-only '" QM_CALL_CORE_LIBRARY_PATH "'", "r");
  ASSERT_NE(pipe, nullptr);
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s(line);
    s.erase(s.find_last_not_of("\n") + 1);
    found.insert(s.substr(s.rfind(' ') + 1));
  }
  pclose(pipe);
  EXPECT_EQ(found, expected);
  for (const auto& name : expected) EXPECT_NE(dlsym(lib().handle, name.c_str()), nullptr) << name;
}

TEST(Library, CodesWithoutCoreAndSettingsSavedForTheCore) {
  auto& l = lib();
  EXPECT_EQ(l.quillmere_audio_host_start(), -1);
  EXPECT_EQ(l.quillmere_audio_host_stop(), 0);
  EXPECT_EQ(l.quillmere_audio_get_encoder_channels(), 1);
  EXPECT_EQ(l.quillmere_audio_set_drive_params(-30, 250, 120), 0);
  EncoderStatsRecord stats{};
  stats.size = sizeof stats;
  EXPECT_EQ(l.quillmere_audio_get_encoder_stats(&stats), -1);
  EXPECT_EQ(l.quillmere_audio_set_encoder_profile(1), 0);
  EXPECT_EQ(l.quillmere_audio_host_ensure_core(), 1);
  EXPECT_EQ(l.quillmere_audio_host_ensure_core(), 1);
  ASSERT_EQ(l.quillmere_audio_get_encoder_stats(&stats), 0);
  EXPECT_EQ(stats.size, 64u);
  EXPECT_EQ(stats.preset, 1u);
  EXPECT_EQ(stats.expectedLoss, 5u);
  EXPECT_EQ(stats.reserved, 0u);
}

TEST(Library, HostLifecycle) {
  auto& l = lib();
  ASSERT_EQ(l.quillmere_audio_host_ensure_core(), 1);
  uint64_t id = 0, first = 0;
  struct Step {
    const char* what;
    std::function<int32_t()> call;
    int32_t expected;
  };
  const std::vector<Step> steps = {
      {"stop with no owner", [&] { return l.quillmere_audio_host_stop(); }, 1},
      {"start", [&] { return l.quillmere_audio_host_start(); }, 1},
      {"second start", [&] { return l.quillmere_audio_host_start(); }, 1},
      {"session after start", [&] { return l.quillmere_audio_host_start_session(&id); }, -3},
      {"session with null", [&] { return l.quillmere_audio_host_start_session(nullptr); }, -4},
      {"stop session, any id without session", [&] { return l.quillmere_audio_host_stop_session(12345); }, 1},
      {"start session", [&] { return l.quillmere_audio_host_start_session(&first); }, 1},
      {"stop with session open", [&] { return l.quillmere_audio_host_stop(); }, -3},
      {"start while session open", [&] { return l.quillmere_audio_host_start(); }, -3},
      {"stop wrong id", [&] { return l.quillmere_audio_host_stop_session(first + 7); }, -3},
      {"stop right id", [&] { return l.quillmere_audio_host_stop_session(first); }, 1},
      {"next session", [&] { return l.quillmere_audio_host_start_session(&id); }, 1},
      {"stop it", [&] { return l.quillmere_audio_host_stop_session(id); }, 1},
  };
  for (const auto& step : steps) EXPECT_EQ(step.call(), step.expected) << step.what;
  EXPECT_NE(first, 0u);
  EXPECT_EQ(id, first + 1);
  const HostStats s = hostStats();
  EXPECT_EQ(s.owner, 0);
  EXPECT_EQ(s.startStops, 5u);  // three plain starts, two plain stops
  EXPECT_EQ(s.conflicts, 4u);
}

TEST(Library, HostStatsSizes) {
  auto& l = lib();
  ASSERT_EQ(l.quillmere_audio_host_ensure_core(), 1);
  for (uint32_t size : {3u, 16u, 200u}) {
    std::array<uint8_t, 200> buffer;
    buffer.fill(0xAB);
    std::memcpy(buffer.data(), &size, 4);
    const int32_t result = l.quillmere_audio_get_host_stats(buffer.data());
    uint32_t filled;
    std::memcpy(&filled, buffer.data(), 4);
    if (size == 3) {
      EXPECT_EQ(result, -1);
      continue;
    }
    EXPECT_EQ(result, 0);
    const uint32_t expected = std::min(size, 88u);
    EXPECT_EQ(filled, expected);
    EXPECT_EQ(buffer[expected - 1] != 0xAB || expected <= 8, true) << size;
    EXPECT_EQ(buffer[expected], 0xAB) << size;
  }
}

TEST(Library, CaptureCodes) {
  auto& l = lib();
  std::vector<int16_t> block(16385, 0);
  EXPECT_EQ(l.quillmere_audio_capture_pcm(block.data(), 16384), 0);  // no core
  ASSERT_EQ(l.quillmere_audio_host_ensure_core(), 1);
  EXPECT_EQ(l.quillmere_audio_capture_pcm(nullptr, 10), -1);
  EXPECT_EQ(l.quillmere_audio_capture_pcm(block.data(), 0), -1);
  EXPECT_EQ(l.quillmere_audio_capture_pcm(block.data(), 16385), -1);
  EXPECT_EQ(l.quillmere_audio_capture_pcm(block.data(), 16384), 0);
  ASSERT_EQ(l.quillmere_audio_host_start(), 1);
  EXPECT_EQ(l.quillmere_audio_capture_pcm(block.data(), 16384), 1);
  EXPECT_EQ(hostStats().accepted, 1u);
  EXPECT_EQ(l.quillmere_audio_host_stop(), 1);
  EXPECT_EQ(l.quillmere_audio_capture_pcm(block.data(), 16384), 0);
}

TEST(Library, SettingsRefusals) {
  auto& l = lib();
  quillmere_audio_encoder_config config{48, 0, 0, 1, 1, 0, 0, 0, 9, 0, 0, 40};
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"40 ms without lean wire", [&] { return l.quillmere_audio_set_frame_ms(40); }, -2},
      {"config 40 ms without lean wire", [&] { return l.quillmere_audio_set_encoder_config(&config); }, -2},
      {"lean wire on", [&] { return l.quillmere_audio_set_lean_wire(1); }, 0},
      {"40 ms with lean wire", [&] { return l.quillmere_audio_set_frame_ms(40); }, 0},
      {"30 ms", [&] { return l.quillmere_audio_set_frame_ms(30); }, -1},
      {"bitrate 5999", [&] { return l.quillmere_audio_set_encoder_bitrate(5999, 0); }, -1},
      {"bitrate 6000", [&] { return l.quillmere_audio_set_encoder_bitrate(6000, 6000); }, 0},
      {"config size 47", [&] { config.size = 47; return l.quillmere_audio_set_encoder_config(&config); }, -1},
      {"config size 48", [&] { config.size = 48; return l.quillmere_audio_set_encoder_config(&config); }, 0},
      {"config profile 3", [&] { config.profile = 3; return l.quillmere_audio_set_encoder_config(&config); }, -1},
      {"bypass 2", [&] { return l.quillmere_audio_set_voice_dsp_bypass(2); }, -1},
      {"bypass 1", [&] { return l.quillmere_audio_set_voice_dsp_bypass(1); }, 0},
      {"ensure core", [&] { return l.quillmere_audio_host_ensure_core(); }, 1},
      {"drive NaN", [&] { return l.quillmere_audio_set_drive_params(NAN, 250, 120); }, 0},
      {"drive infinity", [&] { return l.quillmere_audio_set_drive_params(-30, INFINITY, 120); }, 0},
      {"drive clamped", [&] { return l.quillmere_audio_set_drive_params(-100, 5000, 20); }, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

// Runs a hosted session over the given audio, frame by frame, and returns every v2 record.
std::vector<V2Record> sendThroughCore(const std::vector<int16_t>& audio, uint32_t samplesPerRecord) {
  auto& l = lib();
  std::vector<V2Record> records;
  std::vector<uint8_t> buffer(64 * 2100);
  const size_t frames = audio.size() / 960;
  for (size_t f = 0; f < frames; ++f) {
    EXPECT_EQ(l.quillmere_audio_capture_pcm(audio.data() + f * 960, 960), 1);
    const size_t expected = (f + 1) / (samplesPerRecord / 960);
    const bool arrived = waitFor([&] {
      const int32_t n = l.quillmere_audio_read_encoded_frames_v2(buffer.data(), static_cast<int32_t>(buffer.size()));
      for (auto& r : parseV2(buffer.data(), std::max(n, 0))) records.push_back(std::move(r));
      return records.size() >= expected;
    });
    EXPECT_TRUE(arrived) << "frame " << f;
    if (!arrived) break;
  }
  return records;
}

TEST(Library, OpusRecordsMatchABareLibopusEncoder) {
  auto& l = lib();
  const auto speech = speech48k(3.0, "The quick brown fox jumps over the lazy dog near the river bank.");
  ASSERT_FALSE(speech.empty()) << "espeak-ng or sox failed";
  ASSERT_EQ(l.quillmere_audio_set_voice_dsp_bypass(1), 0);
  ASSERT_EQ(l.quillmere_audio_host_ensure_core(), 1);
  uint64_t id = 0;
  ASSERT_EQ(l.quillmere_audio_host_start_session(&id), 1);
  ASSERT_EQ(l.quillmere_audio_host_set_muted(0), 1);
  const auto records = sendThroughCore(speech, 960);
  EXPECT_EQ(l.quillmere_audio_host_stop_session(id), 1);
  ASSERT_EQ(records.size(), speech.size() / 960);

  // The first block after switching the voice DSP off crossfades from its processed voice to the
  // dry one. The voice DSP prepared afresh processes that block exactly as the session's start did.
  std::vector<int16_t> sent(speech.begin(), speech.end());
  std::vector<int16_t> processed(speech.begin(), speech.begin() + 960);
  ASSERT_EQ(l.quillmere_audio_voice_dsp_prepare(48000), 1);
  ASSERT_EQ(l.quillmere_audio_voice_dsp_process_s16(processed.data(), 960), 1);
  for (size_t j = 0; j < 960; ++j) {
    const float w = static_cast<float>(j + 1) / 960, from = processed[j], to = speech[j];
    sent[j] = static_cast<int16_t>(std::lrint(std::clamp(from + (to - from) * w, -32768.0f, 32767.0f)));
  }

  OpusEncoder* bare = bareEncoder(64000);
  std::vector<std::vector<uint8_t>> corePackets, barePackets;
  std::vector<float> frame(960);
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.sequence, i);
    EXPECT_EQ(r.position, i * 960);
    EXPECT_EQ(r.format, 1);
    EXPECT_EQ(r.channels, 1);
    for (size_t j = 0; j < 960; ++j) frame[j] = sent[i * 960 + j] / 32768.0f;
    uint8_t packet[2048];
    const int n = opus_encode_float(bare, frame.data(), 960, packet, sizeof packet);
    barePackets.emplace_back(packet, packet + n);
    corePackets.push_back(r.packet);
    EXPECT_EQ(r.packet, barePackets.back()) << "record " << i;
  }
  opus_int32 lookahead = 0;
  opus_encoder_ctl(bare, OPUS_GET_LOOKAHEAD(&lookahead));
  opus_encoder_destroy(bare);
  const double coreSnr = snrDb(speech, decodeAll(corePackets), static_cast<size_t>(lookahead));
  const double bareSnr = snrDb(speech, decodeAll(barePackets), static_cast<size_t>(lookahead));
  EXPECT_GT(bareSnr, 5.0);
  EXPECT_NEAR(coreSnr, bareSnr, 0.5);
}

TEST(Library, FortyMillisecondRecordsHoldTwoFrames) {
  auto& l = lib();
  const auto speech = speech48k(1.6, "Forty millisecond packets carry two frames.");
  ASSERT_FALSE(speech.empty());
  ASSERT_EQ(l.quillmere_audio_set_voice_dsp_bypass(1), 0);
  ASSERT_EQ(l.quillmere_audio_set_lean_wire(1), 0);
  ASSERT_EQ(l.quillmere_audio_set_frame_ms(40), 0);
  ASSERT_EQ(l.quillmere_audio_host_ensure_core(), 1);
  ASSERT_EQ(l.quillmere_audio_host_start(), 1);
  ASSERT_EQ(l.quillmere_audio_host_set_muted(0), 1);
  const auto records = sendThroughCore(speech, 1920);
  ASSERT_EQ(records.size(), speech.size() / 1920);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].sequence, i);
    EXPECT_EQ(records[i].position, i * 1920);
    EXPECT_EQ(opus_packet_get_nb_samples(records[i].packet.data(), static_cast<opus_int32>(records[i].packet.size()),
                                         48000),
              1920);
  }
  EncoderStatsRecord stats{};
  stats.size = sizeof stats;
  ASSERT_EQ(l.quillmere_audio_get_encoder_stats(&stats), 0);
  EXPECT_EQ(stats.frameMs, 40u);
  EXPECT_EQ(stats.leanWire, 1u);
  EXPECT_EQ(stats.packets, records.size());
  EXPECT_EQ(l.quillmere_audio_host_stop(), 1);
}

}  // namespace
}  // namespace qm::callcore::test

namespace qm::callcore::test {
namespace {

int32_t enqueue(uint32_t slot, const std::vector<uint8_t>& batch) {
  return lib().quillmere_audio_enqueue_encoded_frames_for_source(slot, batch.data(),
                                                                 static_cast<int32_t>(batch.size()));
}

void startHostedCall() {
  ASSERT_EQ(lib().quillmere_audio_host_ensure_core(), 1);
  ASSERT_EQ(lib().quillmere_audio_host_start(), 1);
}

// Everything reader 0 holds now.
std::vector<int16_t> drainReader(uint32_t reader, uint64_t* firstPosition = nullptr) {
  std::vector<int16_t> out;
  int16_t block[2048];
  uint64_t position = 0;
  for (;;) {
    const int32_t n = lib().quillmere_audio_read_decoded_room_pcm(reader, block, 2048, &position);
    if (n <= 0) break;
    if (out.empty() && firstPosition) *firstPosition = position;
    out.insert(out.end(), block, block + n);
  }
  return out;
}

TEST(Receive, EnqueueLimitsReleaseAndGainCodes) {
  startHostedCall();
  auto& l = lib();
  const auto full = encodeOpus(noise16(2 * 64 * 960, 20000), 2, 510000, true);
  ASSERT_EQ(full.size(), 64u);
  for (const auto& p : full) ASSERT_EQ(p.size(), 1275u);
  const auto stereo = encodeOpus(noise16(2 * 960, 3000), 2, 64000);
  const auto mono = encodeOpus(noise16(2 * 960, 3000), 1, 32000);
  auto withPackets = [&](std::vector<std::vector<uint8_t>> packets) { return frameRecords(packets); };
  // Eleven packets of 120 ms hold 63,360 samples: more than a slot's ring can ever take.
  std::vector<std::vector<uint8_t>> longFrames;
  {
    int error = 0;
    OpusEncoder* e = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
    const auto pcm = noise16(5760, 3000);
    std::vector<uint8_t> packet(1275);
    const int n = opus_encode(e, pcm.data(), 5760, packet.data(), 1275);
    opus_encoder_destroy(e);
    packet.resize(static_cast<size_t>(n));
    longFrames.assign(11, packet);
  }
  auto sixtyFive = full;
  sixtyFive.push_back(full[0]);
  auto tooLong = full[0];
  tooLong.push_back(0);
  std::vector<uint8_t> zeroLength(4, 0);
  struct Case {
    const char* what;
    uint32_t slot;
    std::vector<uint8_t> batch;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"65 records", 0, withPackets(sixtyFive), -1},
      {"record of 1276 bytes", 0, withPackets({tooLong}), -1},
      {"zero-length record", 0, zeroLength, -1},
      {"truncated record", 0, std::vector<uint8_t>{10, 0, 0, 0, 1, 2}, -1},
      {"not an Opus packet", 0, withPackets({{0xFF}}), -1},
      {"channel change inside the batch", 0, withPackets({mono[0], stereo[0]}), -1},
      {"slot 8 is not a main-path slot", 8, withPackets({mono[0]}), -1},
      {"more samples than the ring holds", 0, withPackets(longFrames), -1},
      {"64 records of 1275 bytes", 1, withPackets(full), static_cast<int32_t>(64 * 1279)},
      {"no room left in slot 1", 1, withPackets({mono[0]}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(enqueue(c.slot, c.batch), c.expected) << c.what;
  EXPECT_EQ(l.quillmere_audio_enqueue_encoded_frames_for_source(0, nullptr, 10), -1);

  EXPECT_EQ(l.quillmere_audio_release_source(8), -1);
  EXPECT_EQ(l.quillmere_audio_release_source(2), 0) << "idle slot";
  EXPECT_EQ(l.quillmere_audio_release_source(1), 1) << "slot with audio";
  EXPECT_EQ(l.quillmere_audio_release_source(1), 0) << "released again";
  EXPECT_EQ(enqueue(1, withPackets({mono[0]})), static_cast<int32_t>(4 + mono[0].size())) << "room again";

  struct GainCase {
    uint32_t slot;
    float gain;
    int32_t expected;
  };
  for (const auto& g : std::vector<GainCase>{{3, 1.5f, 0}, {3, -0.1f, 0}, {3, NAN, 0}, {8, 0.5f, 0}, {3, 0.5f, 1}})
    EXPECT_EQ(l.quillmere_audio_set_source_gain(g.slot, g.gain), g.expected) << g.slot << " " << g.gain;

  int32_t channels = 0, frames = 0, changes = 0, active = 0;
  ASSERT_EQ(enqueue(3, withPackets({stereo[0]})), static_cast<int32_t>(4 + stereo[0].size()));
  ASSERT_EQ(l.quillmere_audio_get_rx_stereo(&channels, &frames, &changes, &active), 0);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(frames, 65) << "64 stereo packets on slot 1 and one on slot 3";
  EXPECT_EQ(changes, 3) << "stereo, then mono on slot 1, then stereo on slot 3";
}

TEST(Receive, ReaderZeroFollowsAPlainLibopusDecode) {
  startHostedCall();
  auto& l = lib();
  const auto speech = speech48k(2.0, "the quick brown fox jumps over the lazy dog");
  ASSERT_FALSE(speech.empty());
  const auto packets = encodeOpus(speech, 1, 32000);
  const auto reference = decodeAll16(packets);
  const auto stereo = encodeOpus(noise16(2 * 960, 3000), 2, 64000);
  ASSERT_EQ(enqueue(2, frameRecords(packets, 0, 5)), static_cast<int32_t>(frameRecords(packets, 0, 5).size()));
  std::vector<int16_t> heard;
  uint64_t firstPosition = 1;
  for (size_t next = 5; next < packets.size(); ++next) {
    ASSERT_EQ(l.quillmere_audio_host_render(960), 1);
    const auto got = drainReader(0, heard.empty() ? &firstPosition : nullptr);
    heard.insert(heard.end(), got.begin(), got.end());
    if (next == 40) {
      // A refused batch leaves the source's decoder as it was.
      EXPECT_EQ(enqueue(2, frameRecords({packets[next], stereo[0]})), -1);
    }
    ASSERT_GT(enqueue(2, frameRecords(packets, next, 1)), 0);
  }
  EXPECT_EQ(firstPosition, 0u);
  ASSERT_GE(heard.size(), 80u * 960);
  size_t differing = 0;
  for (size_t i = 0; i < heard.size(); ++i) differing += heard[i] != reference[i];
  EXPECT_EQ(differing, 0u);

  uint8_t stats[56] = {};
  const uint32_t size = 20;
  std::memcpy(stats, &size, 4);
  ASSERT_EQ(l.quillmere_audio_get_buffer_stats(2, stats), 0);
  uint32_t written;
  float bufferedMs, targetMs;
  std::memcpy(&written, stats, 4);
  std::memcpy(&bufferedMs, stats + 4, 4);
  std::memcpy(&targetMs, stats + 8, 4);
  EXPECT_EQ(written, 20u);
  EXPECT_FLOAT_EQ(targetMs, 40.0f);
  EXPECT_FLOAT_EQ(bufferedMs, 80.0f);
  EXPECT_EQ(stats[20], 0) << "bytes past the caller's size stay untouched";

  uint8_t level[24] = {};
  const uint32_t levelSize = sizeof level;
  std::memcpy(level, &levelSize, 4);
  ASSERT_EQ(l.quillmere_audio_get_rx_level(2, level), 0);
  float rmsDb, peakDb;
  int32_t windows;
  std::memcpy(&rmsDb, level + 4, 4);
  std::memcpy(&peakDb, level + 8, 4);
  std::memcpy(&windows, level + 16, 4);
  EXPECT_EQ(windows, static_cast<int32_t>(heard.size() / 24000)) << "one window per 0.5 s played";
  EXPECT_GT(rmsDb, -60.0f);
  EXPECT_GT(peakDb, rmsDb);
  EXPECT_EQ(l.quillmere_audio_get_rx_level(9, level), -1);
}

TEST(Receive, ReadersAnalysisArchiveAndHook) {
  auto& l = lib();
  int16_t out[16];
  uint64_t position = 0;
  EXPECT_EQ(l.quillmere_audio_read_decoded_room_pcm(2, out, 16, &position), -1) << "reader 2 without a core";
  EXPECT_EQ(l.quillmere_audio_read_decoded_room_pcm(0, out, 16, &position), -2) << "no core";
  startHostedCall();
  EXPECT_EQ(l.quillmere_audio_read_decoded_room_pcm(0, out, 0, &position), -1);
  EXPECT_EQ(l.quillmere_audio_read_decoded_room_pcm(0, out, 2049, &position), -1);
  EXPECT_EQ(l.quillmere_audio_read_decoded_room_pcm(1, out, 16, nullptr), -1);

  const auto packets = encodeOpus(noise16(10 * 960, 8000), 1, 48000);
  const auto reference = decodeAll16(packets);
  EXPECT_EQ(l.quillmere_audio_read_decoded_room_pcm(1, out, 16, &position), 0) << "no analysis slot";
  EXPECT_EQ(l.quillmere_audio_set_analysis_source_slot(9), 0);
  ASSERT_EQ(l.quillmere_audio_set_analysis_source_slot(3), 1);
  ASSERT_GT(enqueue(3, frameRecords(packets, 0, 4)), 0);
  ASSERT_GT(enqueue(4, frameRecords(packets, 4, 2)), 0);
  ASSERT_GT(enqueue(3, frameRecords(packets, 4, 6)), 0);
  uint64_t first = 99;
  const auto analysis = drainReader(1, &first);
  EXPECT_EQ(first, 0u);
  ASSERT_EQ(analysis.size(), 10u * 960);
  EXPECT_TRUE(std::equal(analysis.begin(), analysis.end(), reference.begin())) << "slot 3 only, as admitted";

  // The local capture as archive source: reader 0 carries the sent blocks and nothing of the room.
  ASSERT_EQ(l.quillmere_audio_set_archive_source(1), 0);
  ASSERT_EQ(l.quillmere_audio_host_set_muted(0), 1);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(l.quillmere_audio_host_render(960), 1);
  EXPECT_TRUE(drainReader(0).empty());
  const auto tone = noise16(4 * 960, 6000, 3);
  ASSERT_EQ(l.quillmere_audio_capture_pcm(tone.data(), static_cast<int32_t>(tone.size())), 1);
  EXPECT_EQ(drainReader(0).size(), 4u * 960);
  ASSERT_EQ(l.quillmere_audio_set_archive_source(0), 0);

  auto probeRefuses = +[](uint64_t, const int16_t*, int16_t*, uint64_t, int32_t) -> int32_t { return 1; };
  auto probeAccepts = +[](uint64_t, const int16_t* in, int16_t*, uint64_t, int32_t) -> int32_t { return in ? 1 : 0; };
  EXPECT_EQ(l.quillmere_audio_set_room_timeshift_hook(probeRefuses, 5), 0);
  EXPECT_EQ(l.quillmere_audio_set_room_timeshift_hook(probeAccepts, 5), 1);
  EXPECT_EQ(l.quillmere_audio_set_room_timeshift_hook(nullptr, 0), 1);
}

}  // namespace
}  // namespace qm::callcore::test

namespace qm::callcore::test {
namespace {

TEST(Receive, WhisperThreadGivesUpAGapAfterTheHold) {
  startHostedCall();
  auto& l = lib();
  const auto batch = whisperRecords({pcmPacket(1, 0.1f), pcmPacket(3, 0.3f)});
  ASSERT_EQ(l.quillmere_audio_enqueue_whisper_frames_for_source(8, batch.data(), static_cast<int32_t>(batch.size())),
            static_cast<int32_t>(batch.size()));
  EXPECT_EQ(l.quillmere_audio_enqueue_whisper_frames_for_source(9, batch.data(), static_cast<int32_t>(batch.size())),
            -1);
  uint8_t stats[104] = {};
  auto read = [&] {
    const uint32_t size = sizeof stats;
    std::memcpy(stats, &size, 4);
    EXPECT_EQ(l.quillmere_audio_get_receive_stats(8, stats), 0);
    uint32_t skipped;
    std::memcpy(&skipped, stats + 76, 4);
    return skipped;
  };
  EXPECT_TRUE(waitFor([&] { return read() == 1; })) << "packet 2 given up by the 20 ms thread";
  uint64_t packets, lost;
  std::memcpy(&packets, stats + 8, 8);
  std::memcpy(&lost, stats + 16, 8);
  EXPECT_EQ(packets, 2u);
  EXPECT_EQ(lost, 1u);
  EXPECT_EQ(l.quillmere_audio_host_stop(), 1) << "stopping ends the whisper thread";
}

}  // namespace
}  // namespace qm::callcore::test

#include <speex/speex_echo.h>

namespace qm::callcore::test {
namespace {

TEST(Receive, EchoOfTheRenderedFarEndIsReducedLikeAPlainSpeexdspState) {
  auto& l = lib();
  EXPECT_EQ(l.quillmere_audio_set_aec_mode(3), -1);
  ASSERT_EQ(l.quillmere_audio_set_aec_mode(2), 0);
  startHostedCall();
  ASSERT_EQ(l.quillmere_audio_host_set_muted(0), 1);
  auto speech = speech48k(3.5, "the far end talks about the weather and the train timetable for tomorrow");
  ASSERT_FALSE(speech.empty());
  const auto bed = noise16(speech.size(), 300, 11);  // keeps the far end above -60 dBFS in pauses
  for (size_t i = 0; i < speech.size(); ++i) speech[i] = static_cast<int16_t>(speech[i] + bed[i]);
  const auto packets = encodeOpus(speech, 1, 64000);
  ASSERT_EQ(enqueue(0, frameRecords(packets, 0, 5)), static_cast<int32_t>(frameRecords(packets, 0, 5).size()));

  SpeexEchoState* plain = speex_echo_state_init(240, 14400);
  int rate = 48000;
  speex_echo_ctl(plain, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  std::vector<int16_t> rendered(480, 0);  // the 10 ms acoustic delay
  std::vector<double> in, out;
  const size_t blocks = 150;  // 3 s
  for (size_t b = 0; b < blocks; ++b) {
    ASSERT_EQ(l.quillmere_audio_host_render(960), 1);
    auto far = drainReader(0);
    ASSERT_EQ(far.size(), 960u) << "block " << b;
    rendered.insert(rendered.end(), far.begin(), far.end());
    std::vector<int16_t> capture(960), cancelled(960);
    for (size_t i = 0; i < 960; ++i) capture[i] = static_cast<int16_t>(rendered[b * 960 + i] / 2);
    ASSERT_EQ(l.quillmere_audio_capture_pcm(capture.data(), 960), 1);
    for (size_t f = 0; f < 960; f += 240)
      speex_echo_cancellation(plain, capture.data() + f, far.data() + f, cancelled.data() + f);
    double e = 0.0, o = 0.0;
    for (size_t i = 0; i < 960; ++i) {
      e += static_cast<double>(capture[i]) * capture[i] / 960.0;
      o += static_cast<double>(cancelled[i]) * cancelled[i] / 960.0;
    }
    in.push_back(e);
    out.push_back(o);
    if (5 + b < packets.size()) {
      ASSERT_GT(enqueue(0, frameRecords(packets, 5 + b, 1)), 0);
    }
  }
  speex_echo_state_destroy(plain);
  double inSum = 0.0, outSum = 0.0;
  for (size_t b = blocks - 10; b < blocks; ++b) {
    inSum += in[b];
    outSum += out[b];
  }
  const double expectedDb = 10.0 * std::log10(inSum / outSum);
  int32_t mode = -1, active = -1, flags = -1;
  float farDb = 0, ratio = 0, reductionDb = 0;
  ASSERT_EQ(l.quillmere_audio_get_aec_status(&mode, &active, &farDb, &ratio, &reductionDb, &flags), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(active, 1);
  EXPECT_GT(expectedDb, 6.0) << "the plain state cancels the echo";
  EXPECT_NEAR(reductionDb, expectedDb, 1.0);
  EXPECT_GT(farDb, -60.0f) << "the far end is active";
  std::printf("reduction %.2f dB, plain speexdsp %.2f dB\n", reductionDb, expectedDb);
  EXPECT_EQ(l.quillmere_audio_get_aec_status(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace qm::callcore::test

namespace qm::callcore::test {
namespace {

TEST(Receive, SendGateOpensOnAToneAfterThreeBlocksWithNoFarEnd) {
  auto& l = lib();
  ASSERT_EQ(l.quillmere_audio_set_aec_mode(2), 0);
  startHostedCall();
  ASSERT_EQ(l.quillmere_audio_host_set_muted(0), 1);
  const double amplitude = 32768.0 * std::pow(10.0, -30.0 / 20.0) * std::sqrt(2.0);
  std::vector<int16_t> tone(960);
  int32_t opens = -1, closes = -1, steps = -1, open = -1;
  for (int b = 0; b < 3; ++b) {
    for (size_t i = 0; i < 960; ++i)
      tone[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * 1000.0 * (b * 960 + i) / 48000.0)));
    ASSERT_EQ(l.quillmere_audio_capture_pcm(tone.data(), 960), 1);
    ASSERT_EQ(l.quillmere_audio_get_send_gate(&opens, &closes, &steps, &open), 0);
    EXPECT_EQ(open, b == 2 ? 1 : 0) << "block " << b;
  }
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(closes, 0);
  int32_t events = -1, delay = -1, correlation = -1, ratio = -1;
  ASSERT_EQ(l.quillmere_audio_get_self_echo(&events, &delay, &correlation, &ratio), 0);
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace qm::callcore::test
