// The DVR through the exports: segment files on disk, their decoded audio, seeking and
// restarts on the same folder.
#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "media_api.h"

namespace qm::media::test {
namespace {

constexpr uint64_t kSegment = 240000;
constexpr int kStateLive = 3, kStateDvr = 6;

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T le(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

struct Packet {
  uint64_t position;
  uint16_t frameSamples, advance;
  std::vector<uint8_t> data;
};

std::vector<Packet> packetsOf(const std::vector<uint8_t>& segment) {
  std::vector<Packet> out;
  for (size_t off = 30; off + 14 <= segment.size();) {
    Packet p{le<uint64_t>(segment, off), le<uint16_t>(segment, off + 8), le<uint16_t>(segment, off + 10), {}};
    const uint16_t n = le<uint16_t>(segment, off + 12);
    p.data.assign(segment.begin() + static_cast<long>(off) + 14, segment.begin() + static_cast<long>(off) + 14 + n);
    out.push_back(std::move(p));
    off += 14 + n;
  }
  return out;
}

class MediaDvrTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QUILLMERE_MEDIA_OUTPUT", "null", 1);
    unsetenv("QUILLMERE_MEDIA_NULL_CAPTURE");
    // 1 kHz stereo tone, made by sox as a player would deliver it.
    const std::filesystem::path raw = folder.path() / "tone.raw";
    const std::string command = "sox -n -r 48000 -c 2 -b 16 -e signed-integer -t raw '" + raw.string() +
                                "' synth 11 sine 1000 vol 0.5 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "sox";
    const auto bytes = readFile(raw);
    tone.resize(bytes.size() / 2);
    std::memcpy(tone.data(), bytes.data(), tone.size() * 2);
    dvr = folder.path() / "dvr";
    engine = api.create(dvr.c_str(), 10, 100'000'000);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(api.set_external_output(engine, 1), 1);
  }
  void TearDown() override { api.destroy(engine); }

  // Feeds frames [from, to) of the tone at about ten times real time: the archive keeps up.
  void feed(uint64_t from, uint64_t to) {
    const qm_media_token token = api.get_hls_input_token(engine);
    for (uint64_t at = from; at < to;) {
      const auto count = static_cast<uint32_t>(std::min<uint64_t>(2048, to - at));
      ASSERT_EQ(api.submit_hls_pcm(token, tone.data() + at * 2, count), 1);
      at += count;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
  }

  MediaApi api;
  TempFolder folder;
  std::filesystem::path dvr;
  std::vector<int16_t> tone;
  qm_media_engine* engine = nullptr;
};

TEST_F(MediaDvrTest, FiveSecondsOfAudioMakeOneDecodableSegment) {
  ASSERT_EQ(api.start_hls(engine, "a", "b"), 1);
  feed(0, kSegment + 960);
  ASSERT_TRUE(waitFor([&] { return api.get_live_edge_sample(engine) == kSegment; }));
  EXPECT_EQ(api.get_dvr_duration_samples(engine), kSegment);

  const auto segment = readFile(dvr / "segment-1.qmopus");
  ASSERT_GE(segment.size(), 30u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(segment.data()), 8), std::string("QMOPUS2\0", 8));
  EXPECT_EQ(le<uint32_t>(segment, 8), 2u);
  EXPECT_EQ(le<uint32_t>(segment, 12), 48000u);
  EXPECT_EQ(le<uint16_t>(segment, 16), 2u);
  const uint32_t preSkip = le<uint32_t>(segment, 18);
  EXPECT_GT(preSkip, 0u);
  EXPECT_EQ(le<uint64_t>(segment, 22), 0u);
  EXPECT_EQ(api.get_dvr_bytes(engine), segment.size());

  const auto packets = packetsOf(segment);
  ASSERT_EQ(packets.size(), 251u);
  for (size_t i = 0; i < 250; ++i) {
    ASSERT_EQ(packets[i].position, i * 960) << i;
    ASSERT_EQ(packets[i].advance, 960) << i;
  }
  EXPECT_EQ(packets[250].position, kSegment);
  EXPECT_EQ(packets[250].advance, 0) << "the silence packet adds nothing to the timeline";

  // The packets decode to the submitted tone once the encoder delay is dropped.
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  ASSERT_NE(decoder, nullptr);
  std::vector<int16_t> pcm;
  std::vector<int16_t> frame(5760 * 2);
  for (const Packet& p : packets) {
    const int got = opus_decode(decoder, p.data.data(), static_cast<opus_int32>(p.data.size()), frame.data(), 5760, 0);
    ASSERT_EQ(got, p.frameSamples);
    pcm.insert(pcm.end(), frame.begin(), frame.begin() + got * 2);
  }
  opus_decoder_destroy(decoder);
  pcm.erase(pcm.begin(), pcm.begin() + preSkip * 2);
  ASSERT_GE(pcm.size(), kSegment * 2);
  int crossings = 0;
  const size_t first = 4800, last = kSegment - 4800;
  for (size_t i = first; i < last; ++i) crossings += (pcm[2 * i] < 0) != (pcm[2 * i + 2] < 0);
  const double hertz = crossings / 2.0 / (static_cast<double>(last - first) / 48000.0);
  EXPECT_NEAR(hertz, 1000.0, 1.0);
  // Sample-aligned with what was submitted: the decoded audio follows the tone closely.
  double error2 = 0, signal2 = 0;
  for (size_t i = first; i < last; ++i) {
    error2 += std::pow(pcm[2 * i] - tone[2 * i], 2);
    signal2 += std::pow(tone[2 * i], 2);
  }
  EXPECT_LT(error2 / signal2, 0.01);

  // The next sample opened segment 2, which the stop finalises; the index names both.
  api.stop(engine);
  const auto second = readFile(dvr / "segment-2.qmopus");
  ASSERT_GE(second.size(), 30u);
  EXPECT_EQ(le<uint64_t>(second, 22), kSegment);
  const auto index = readFile(dvr / "rolling.index");
  ASSERT_GE(index.size(), 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(index.data()), 8), std::string("QMIDX01\0", 8));
  EXPECT_EQ(le<uint32_t>(index, 8), 2u);
  EXPECT_EQ(le<uint32_t>(index, 12), 2u);
  EXPECT_EQ(api.get_archive_overruns(engine), 0u);
}

TEST_F(MediaDvrTest, ARestartOnTheSameFolderKeepsRecording) {
  ASSERT_EQ(api.start_hls(engine, "a", "b"), 1);
  feed(0, kSegment + 960);
  ASSERT_TRUE(waitFor([&] { return api.get_live_edge_sample(engine) == kSegment; }));
  api.stop(engine);
  ASSERT_TRUE(std::filesystem::exists(dvr / "segment-2.qmopus"));

  ASSERT_EQ(api.set_external_output(engine, 1), 1);
  ASSERT_EQ(api.start_hls(engine, "a", "b"), 1);
  feed(0, kSegment + 960);
  ASSERT_TRUE(waitFor([&] { return api.get_live_edge_sample(engine) == kSegment; }));
  EXPECT_FALSE(std::filesystem::exists(dvr / "segment-2.qmopus")) << "the old timeline is discarded";
  EXPECT_EQ(api.get_dvr_duration_samples(engine), kSegment);
  EXPECT_EQ(api.get_archive_overruns(engine), 0u);
  EXPECT_EQ(api.get_last_error(engine), 0);
  EXPECT_TRUE(std::filesystem::exists(dvr / "segment-1.qmopus"));
}

TEST_F(MediaDvrTest, SeekingPlaysTheNewestRequestOnlyAndReturnsToLive) {
  ASSERT_EQ(api.start_hls(engine, "a", "b"), 1);
  feed(0, 2 * kSegment + 960);
  ASSERT_TRUE(waitFor([&] { return api.get_live_edge_sample(engine) == 2 * kSegment; }));
  const qm_media_token out = api.get_output_token(engine);
  std::vector<int16_t> mono(480, 0);
  while (api.mix_s16_mono_48k(out, mono.data(), 480, 48000) == 1 &&
         api.get_output_underrun_frames(engine) == 0) {
  }

  // Two seeks in a row: only the second one's audio may be heard.
  ASSERT_EQ(api.seek_behind_live(engine, 1000), 1);
  ASSERT_EQ(api.seek_behind_live(engine, 8000), 1);
  ASSERT_TRUE(waitFor([&] { return api.get_state(engine) == kStateDvr; }));
  const uint64_t target = 2 * kSegment - 8 * 48000;
  ASSERT_EQ(api.mix_s16_mono_48k(out, mono.data(), 480, 48000), 1);
  const uint64_t heard = api.get_playout_sample(engine);
  EXPECT_GE(heard, target + 480);
  EXPECT_LT(heard, target + 2048 + 480) << "a block of the abandoned seek was played";
  double energy = 0;
  for (int16_t v : mono) energy += std::abs(v);
  EXPECT_GT(energy / 480, 1000) << "the archived tone plays";

  ASSERT_EQ(api.return_to_live(engine), 1);
  EXPECT_EQ(api.get_state(engine), kStateLive);
  EXPECT_EQ(api.get_dvr_output_overruns(engine), 0u);
  EXPECT_EQ(api.get_last_error(engine), 0);
}

TEST_F(MediaDvrTest, AHoleInTheArchiveStartsANewSegment) {
  ASSERT_EQ(api.start_hls(engine, "a", "b"), 1);
  feed(0, 48000);
  ASSERT_EQ(api.set_archive_ingest(engine, 0), 1);
  feed(48000, 96000);  // played live, not archived
  ASSERT_EQ(api.set_archive_ingest(engine, 1), 1);
  feed(96000, 144000);
  api.stop(engine);
  EXPECT_EQ(api.get_archive_overruns(engine), 0u);
  const auto first = readFile(dvr / "segment-1.qmopus");
  const auto second = readFile(dvr / "segment-2.qmopus");
  ASSERT_GE(first.size(), 30u);
  ASSERT_GE(second.size(), 30u);
  EXPECT_EQ(le<uint64_t>(first, 22), 0u);
  // The archive sees the hole as a jump in positions: nothing inside it is archived, and the
  // audio on both sides is, however far behind the archive thread runs.
  const auto firstPackets = packetsOf(first);
  EXPECT_LE(firstPackets.back().position, 48000u) << "the first segment ends where the hole begins";
  EXPECT_GT(firstPackets.back().position, 0u);
  const uint64_t secondStart = le<uint64_t>(second, 22);
  EXPECT_GE(secondStart, 96000u);
  EXPECT_LT(secondStart, 144000u);
  EXPECT_EQ(packetsOf(second).back().position, 144000u) << "the audio after the hole is recorded";
}

TEST_F(MediaDvrTest, ResumingAfterAPauseContinuesFromTheArchive) {
  ASSERT_EQ(api.start_hls(engine, "a", "b"), 1);
  const qm_media_token out = api.get_output_token(engine);
  feed(0, 48000);
  std::vector<int16_t> mono(480, 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(api.mix_s16_mono_48k(out, mono.data(), 480, 48000), 1);
  const uint64_t pausedAt = api.get_playout_sample(engine);
  ASSERT_EQ(pausedAt, 20u * 480);
  ASSERT_EQ(api.set_paused(engine, 1), 1);
  feed(48000, kSegment + 960);
  ASSERT_TRUE(waitFor([&] { return api.get_live_edge_sample(engine) == kSegment; }));
  ASSERT_EQ(api.set_paused(engine, 0), 1);
  ASSERT_TRUE(waitFor([&] { return api.get_state(engine) == kStateDvr; }));
  ASSERT_EQ(api.mix_s16_mono_48k(out, mono.data(), 480, 48000), 1);
  EXPECT_EQ(api.get_playout_sample(engine), pausedAt + 480) << "playout goes on where it paused";
}

TEST_F(MediaDvrTest, AfterASeekNoBlockOfTheAbandonedSeekIsHeard) {
  // Five seconds of tone, then five of silence; heard through the null device.
  api.destroy(engine);
  const std::filesystem::path capture = folder.path() / "heard.raw";
  setenv("QUILLMERE_MEDIA_NULL_CAPTURE", capture.c_str(), 1);
  engine = api.create(dvr.c_str(), 10, 100'000'000);
  ASSERT_NE(engine, nullptr);
  std::fill(tone.begin() + kSegment * 2, tone.end(), int16_t{0});
  ASSERT_EQ(api.start_hls(engine, "a", "b"), 1);
  feed(0, 2 * kSegment + 960);
  ASSERT_TRUE(waitFor([&] { return api.get_live_edge_sample(engine) == 2 * kSegment; }));
  // Everything live has been played out before the seeks: the device runs dry.
  const uint64_t dryBefore = api.get_output_underrun_frames(engine);
  ASSERT_TRUE(waitFor([&] { return api.get_output_underrun_frames(engine) >= dryBefore + 4800; }));
  const auto heardBefore = std::filesystem::file_size(capture);

  const qm_media_token input = api.get_hls_input_token(engine);
  uint64_t clockAtSeek = 0;
  ASSERT_EQ(api.get_hls_output_clock_frames(input, &clockAtSeek), 1);
  ASSERT_EQ(api.seek_behind_live(engine, 7000), 1);  // into the tone
  ASSERT_EQ(api.seek_behind_live(engine, 3000), 1);  // into the silence
  ASSERT_TRUE(waitFor([&] { return api.get_state(engine) == kStateDvr; }));
  // Two seconds of device output after the seeks.
  ASSERT_TRUE(waitFor([&] {
    uint64_t clock = 0;
    return api.get_hls_output_clock_frames(input, &clock) == 1 && clock >= clockAtSeek + 2 * 48000;
  }));
  EXPECT_GE(api.get_playout_sample(engine), 2 * kSegment - 3 * 48000 + 48000) << "the archive was played";
  EXPECT_LE(api.get_playout_sample(engine), 2 * kSegment);
  api.stop(engine);
  unsetenv("QUILLMERE_MEDIA_NULL_CAPTURE");

  const auto heard = readFile(capture);
  size_t loud = 0, samples = 0;
  for (size_t at = heardBefore; at + 1 < heard.size(); at += 2, ++samples) {
    int16_t v;
    std::memcpy(&v, heard.data() + at, 2);
    loud += std::abs(v) > 1000;
  }
  EXPECT_GE(samples, 48000u * 2);
  EXPECT_EQ(loud, 0u) << "tone from the first seek was played";
}

TEST_F(MediaDvrTest, ASeekIntoAMissingSegmentFailsTheDvr) {
  ASSERT_EQ(api.start_hls(engine, "a", "b"), 1);
  feed(0, kSegment + 960);
  ASSERT_TRUE(waitFor([&] { return api.get_live_edge_sample(engine) == kSegment; }));
  std::filesystem::remove(dvr / "segment-1.qmopus");
  ASSERT_EQ(api.seek_behind_live(engine, 2000), 1);
  EXPECT_TRUE(waitFor([&] { return api.get_state(engine) == 9; }));
  EXPECT_EQ(api.get_last_error(engine), 3);
}

}  // namespace
}  // namespace qm::media::test
