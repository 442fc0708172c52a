// The room archive's AAC encoder and its three files, written into a temporary folder and
// read back byte by byte and by ffprobe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/room_aac_encoder.h"
#include "archive/room_archive_files.h"

namespace qm::media {
namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
  TempFolder() {
    char pattern[] = "/tmp/qm_room_archive_XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const fs::path& path) {
  const auto bytes = readBytes(path);
  return {bytes.begin(), bytes.end()};
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

RoomArchiveMetadata metadataFor(const std::string& peerName = "Ada") {
  RoomArchiveMetadata m;
  m.roomId = "room-1";
  m.peerId = "peer-1";
  m.peerName = peerName;
  m.sessionId = "session-1";
  m.startedAtMs = 1'767'225'600'000;  // 2026-01-01 00:00:00 UTC
  return m;
}

TEST(AdtsHeader, BuildsTheStandardFieldsAndRefusesWhatTheyCannotHold) {
  using Header = std::array<uint8_t, 7>;
  EXPECT_EQ(buildAdtsHeader(48000, 1, 300), (Header{0xFF, 0xF1, 0x4C, 0x40, 0x26, 0x7F, 0xFC}));
  EXPECT_EQ(buildAdtsHeader(96000, 2, 300), (Header{0xFF, 0xF1, 0x40, 0x80, 0x26, 0x7F, 0xFC}));
  EXPECT_TRUE(buildAdtsHeader(7350, 1, 8184).has_value());
  struct Refusal {
    uint32_t rate, channels, payload;
  };
  for (const Refusal& r : {Refusal{47999, 1, 10}, Refusal{192000, 1, 10}, Refusal{48000, 3, 10},
                           Refusal{48000, 0, 10}, Refusal{48000, 1, 8185}}) {
    EXPECT_FALSE(buildAdtsHeader(r.rate, r.channels, r.payload).has_value())
        << r.rate << " Hz, " << r.channels << " channels, " << r.payload << " bytes";
  }
}

TEST(IndexRecords, RoundTripAndRefuseDamagedHeaders) {
  const auto bytes = encodeIndexHeader({1, 48000, 128000, 5, true, 48000});
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0x31, 0x43, 0x41, 0x41}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 24, bytes.end()),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0xE7, 0x40}));
  const auto header = parseIndexHeader(bytes.data(), bytes.size());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->entryCount, 5u);
  EXPECT_TRUE(header->finalized);
  EXPECT_EQ(header->totalSamplesPerChannel, 48000u);

  auto damaged = [&](size_t offset, uint8_t value) {
    auto copy = bytes;
    copy[offset] = value;
    return parseIndexHeader(copy.data(), copy.size());
  };
  EXPECT_FALSE(damaged(0, 0x32));   // magic
  EXPECT_FALSE(damaged(4, 3));      // channels
  EXPECT_FALSE(damaged(10, 0x40));  // rate far beyond 192 kHz
  EXPECT_FALSE(parseIndexHeader(bytes.data(), 31));
  EXPECT_FALSE(damaged(22, 1)->finalized);  // bytes 20-23 read as one value
  EXPECT_EQ(damaged(31, 0xFF)->totalSamplesPerChannel, 0u);  // NaN total

  const auto entry = encodeIndexEntry({700, 307, 1024});
  EXPECT_EQ(parseIndexEntry(entry.data(), entry.size())->byteOffset, 700u);
  EXPECT_FALSE(parseIndexEntry(encodeIndexEntry({0, 6, 1024}).data(), 12));
  EXPECT_FALSE(parseIndexEntry(encodeIndexEntry({0, 7, 0}).data(), 12));
}

TEST(Sidecar, LenientReadersFollowTheWrittenForm) {
  const std::string json = R"({"a":"x\"y\\z\/\n","n" : 42,"bad":"\u0041","open":"abc,"big":18446744073709551616})";
  EXPECT_EQ(readJsonString(json, "a"), "x\"y\\z/\n");
  EXPECT_EQ(readJsonString(json, "bad"), "");
  EXPECT_EQ(readJsonString(json, "missing"), "");
  EXPECT_EQ(readJsonNumber(json, "n"), 42u);
  EXPECT_EQ(readJsonNumber(R"({"finalizedAtMs":null})", "finalizedAtMs"), 0u);
  EXPECT_THROW(readJsonNumber(json, "big"), std::out_of_range);
  EXPECT_FALSE(readJsonInterrupted(R"({"interrupted": true})"));
}

TEST(ArchiveWriter, NamesRecordingsPerDateFolder) {
  TempFolder root;
  RoomAacArchiveWriter first(root.path(), metadataFor());
  ASSERT_TRUE(first.open());
  EXPECT_EQ(first.metadata().recordingId, "call_1");
  EXPECT_EQ(first.metadata().dateFolder, "2026-01-01");
  const fs::path folder = first.folder();
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder / "call_1.aac").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  for (const char* name : {"call_3.json", "call_7.json", "call_x.json", "CALL_9.json", "call_12.txt"})
    std::ofstream(folder / name) << "{}";
  RoomAacArchiveWriter next(root.path(), metadataFor());
  ASSERT_TRUE(next.open());
  EXPECT_EQ(next.metadata().recordingId, "call_8");

  // A stray stream without a sidecar blocks its number and is left alone.
  std::ofstream(folder / "call_9.aac") << "stray";
  RoomAacArchiveWriter blocked(root.path(), metadataFor());
  EXPECT_FALSE(blocked.open());
  EXPECT_EQ(readText(folder / "call_9.aac"), "stray");
  EXPECT_FALSE(fs::exists(folder / "call_9.idx"));

  RoomArchiveMetadata badDate = metadataFor();
  badDate.dateFolder = "2026-1-01";
  EXPECT_FALSE(RoomAacArchiveWriter(root.path(), badDate).open());
}

TEST(ArchiveWriter, SidecarTracksCommitsFinalizationAndInterruption) {
  TempFolder root;
  RoomAacArchiveWriter writer(root.path(), metadataFor("Q\"B\\T\tZ"));
  ASSERT_TRUE(writer.open());
  const fs::path sidecar = writer.folder() / "call_1.json";
  const uint8_t frame[10] = {};
  ASSERT_TRUE(writer.appendFrame(frame, sizeof frame, 1024));
  std::string json = readText(sidecar);
  EXPECT_NE(json.find(R"("peerName":"Q\"B\\T Z")"), std::string::npos) << json;
  EXPECT_EQ(readJsonString(json, "peerName"), "Q\"B\\T Z");
  EXPECT_NE(json.find(R"("finalizedAtMs":null,"totalSamplesPerChannel":0,"durableOffsetPerChannel":0,"byteLength":0)"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find('\n'), std::string::npos);

  ASSERT_TRUE(writer.commit());
  json = readText(sidecar);
  EXPECT_EQ(readJsonNumber(json, "durableOffsetPerChannel"), 1024u);
  EXPECT_EQ(readJsonNumber(json, "byteLength"), 17u);
  ASSERT_TRUE(writer.finalize(true));
  json = readText(sidecar);
  EXPECT_TRUE(readJsonInterrupted(json));
  EXPECT_GT(readJsonNumber(json, "finalizedAtMs"), 0u);
  EXPECT_FALSE(writer.appendFrame(frame, sizeof frame, 1024));
  EXPECT_FALSE(writer.open());
  EXPECT_FALSE(fs::exists(writer.folder() / "call_1.json.tmp"));
  const auto idx = readBytes(writer.folder() / "call_1.idx");
  ASSERT_EQ(idx.size(), kIndexHeaderBytes + kIndexEntryBytes);
  EXPECT_EQ(idx[20], 1);
}

TEST(ArchiveWriter, AbandonRemovesOnlyAnEmptyStart) {
  TempFolder root;
  RoomAacArchiveWriter empty(root.path(), metadataFor());
  ASSERT_TRUE(empty.open());
  const fs::path folder = empty.folder();
  empty.abandon();
  EXPECT_FALSE(fs::exists(folder / "call_1.aac"));
  EXPECT_FALSE(fs::exists(folder / "call_1.json"));

  RoomAacArchiveWriter used(root.path(), metadataFor());
  ASSERT_TRUE(used.open());
  const uint8_t frame[4] = {};
  ASSERT_TRUE(used.appendFrame(frame, sizeof frame, 1));
  used.abandon();
  EXPECT_TRUE(fs::exists(folder / "call_1.aac"));
}

struct Collected {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint32_t> samples;
};

bool collect(void* user, const uint8_t* bytes, uint32_t count, uint32_t samples) {
  auto* c = static_cast<Collected*>(user);
  c->frames.emplace_back(bytes, bytes + count);
  c->samples.push_back(samples);
  return true;
}

std::vector<int16_t> tone(size_t count, uint64_t from = 0) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(from + i) / 48000.0));
  return out;
}

TEST(AacEncoder, CreditsEachFrameWithTheRealSamplesItCarries) {
  PlatformRoomAacEncoder refused;
  Collected c;
  EXPECT_FALSE(refused.start(44100, 1, 128000, collect, &c));
  EXPECT_FALSE(refused.start(48000, 2, 128000, collect, &c));
  EXPECT_FALSE(refused.start(48000, 1, 0, collect, &c));
  EXPECT_TRUE(refused.finish());

  PlatformRoomAacEncoder encoder;
  ASSERT_TRUE(encoder.start(48000, 1, 128000, collect, &c));
  const auto pcm = tone(1500);
  ASSERT_TRUE(encoder.write(pcm.data(), 1500, 5000));
  EXPECT_FALSE(encoder.write(pcm.data(), 10, 6000));  // backwards
  ASSERT_TRUE(encoder.flush());
  EXPECT_EQ(c.samples, (std::vector<uint32_t>{1024, 476}));

  // A gap is filled with silence; the frames after a flush still add up.
  c.samples.clear();
  ASSERT_TRUE(encoder.write(pcm.data(), 512, 6500));
  ASSERT_TRUE(encoder.write(pcm.data(), 100, 7500));
  ASSERT_TRUE(encoder.finish());
  uint32_t total = 0;
  for (uint32_t s : c.samples) total += s;
  EXPECT_EQ(total, 7600u - 6500u);
}

bool appendToWriter(void* user, const uint8_t* bytes, uint32_t count, uint32_t samples) {
  return static_cast<RoomAacArchiveWriter*>(user)->appendFrame(bytes, count, samples);
}

TEST(AacRecording, FfprobeReadsAacLcMono48kWithTheSamplesWritten) {
  TempFolder root;
  RoomAacArchiveWriter writer(root.path(), metadataFor());
  ASSERT_TRUE(writer.open());
  PlatformRoomAacEncoder encoder;
  ASSERT_TRUE(encoder.start(48000, 1, 128000, appendToWriter, &writer));
  constexpr uint64_t kSamples = 48000 * 2 + 333;
  for (uint64_t at = 0; at < kSamples; at += 480) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(480, kSamples - at));
    const auto pcm = tone(count, at);
    ASSERT_TRUE(encoder.write(pcm.data(), count, at));
  }
  ASSERT_TRUE(encoder.finish());
  ASSERT_TRUE(writer.finalize(false));

  const fs::path aac = writer.folder() / "call_1.aac";
  const auto stream = readBytes(aac);
  const auto idx = readBytes(writer.folder() / "call_1.idx");
  const auto header = parseIndexHeader(idx.data(), idx.size());
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->finalized);
  EXPECT_EQ(header->channelCount, 1u);
  EXPECT_EQ(header->sampleRate, 48000u);
  EXPECT_EQ(header->bitrate, 128000u);
  EXPECT_EQ(header->totalSamplesPerChannel, kSamples);
  ASSERT_EQ(idx.size(), kIndexHeaderBytes + kIndexEntryBytes * header->entryCount);
  uint64_t offset = 0;
  for (uint32_t i = 0; i < header->entryCount; ++i) {
    const auto entry = parseIndexEntry(&idx[kIndexHeaderBytes + kIndexEntryBytes * i], kIndexEntryBytes);
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->byteOffset, offset);
    ASSERT_LE(offset + entry->frameLength, stream.size());
    const uint8_t* f = &stream[offset];
    EXPECT_TRUE(f[0] == 0xFF && f[1] == 0xF1 && f[2] == 0x4C && f[3] == 0x40 && f[6] == 0xFC) << "frame " << i;
    EXPECT_EQ((uint32_t{f[3]} & 3) << 11 | uint32_t{f[4]} << 3 | f[5] >> 5, entry->frameLength) << "frame " << i;
    offset += entry->frameLength;
  }
  EXPECT_EQ(offset, stream.size());

  const std::string probe = run("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels "
                                "-of default=noprint_wrappers=1 '" + aac.string() + "'");
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  EXPECT_NE(probe.find("profile=LC"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
  // Decoding counts every sample the stream holds.
  const std::string decoded = run("ffmpeg -v error -i '" + aac.string() + "' -f s16le -ac 1 -ar 48000 - | wc -c");
  const double samples = std::stod(decoded) / 2;
  EXPECT_NEAR(samples, static_cast<double>(kSamples), 1024.0) << decoded;
}

}  // namespace
}  // namespace qm::media
