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

  OpusEncoder* bare = bareEncoder(64000);
  std::vector<std::vector<uint8_t>> corePackets, barePackets;
  std::vector<float> frame(960);
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.sequence, i);
    EXPECT_EQ(r.position, i * 960);
    EXPECT_EQ(r.format, 1);
    EXPECT_EQ(r.channels, 1);
    for (size_t j = 0; j < 960; ++j) frame[j] = speech[i * 960 + j] / 32768.0f;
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
