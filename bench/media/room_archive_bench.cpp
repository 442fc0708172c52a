// The room archive: encoding and writing 10 min of mono speech against ffmpeg's aac encoder
// on the same audio, and qm_room_archive_export_range of about 1 MiB against a pread of the
// same bytes. Prints "ratio <name>: <value>" lines; the baselines run in the same process run.

#include <fcntl.h>
#include <quillmere_media.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/room_aac_encoder.h"
#include "archive/room_archive_files.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// espeak-ng speech at 48 kHz mono, repeated to the length asked for; empty without the tools.
std::vector<int16_t> speech(const fs::path& work, size_t samples) {
  const fs::path wav = work / "speech.wav";
  const fs::path raw = work / "speech.raw";
  const std::string command =
      "espeak-ng -w '" + wav.string() +
      "' 'The room archive keeps what the local participant hears, frame by frame, as AAC.' > /dev/null 2>&1 && "
      "sox '" + wav.string() + "' -r 48000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 2) return {};
  std::vector<int16_t> once(bytes.size() / 2);
  std::copy_n(bytes.data(), once.size() * 2, reinterpret_cast<char*>(once.data()));
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) out[i] = once[i % once.size()];
  return out;
}

bool appendFrame(void* user, const uint8_t* bytes, uint32_t count, uint32_t samples) {
  return static_cast<qm::media::RoomAacArchiveWriter*>(user)->appendFrame(bytes, count, samples);
}

// Returns the folder of the recording written, empty on failure.
fs::path record(const fs::path& root, const std::vector<int16_t>& audio) {
  qm::media::RoomArchiveMetadata metadata;
  metadata.roomId = metadata.peerId = metadata.peerName = metadata.sessionId = "bench";
  qm::media::RoomAacArchiveWriter writer(root, metadata);
  qm::media::PlatformRoomAacEncoder encoder;
  if (!writer.open() || !encoder.start(48000, 1, 128000, appendFrame, &writer)) return {};
  for (size_t at = 0; at < audio.size(); at += 2048) {
    const auto count = static_cast<uint32_t>(std::min<size_t>(2048, audio.size() - at));
    if (!encoder.write(audio.data() + at, count, at)) return {};
  }
  if (!encoder.finish() || !writer.finalize(false)) return {};
  return writer.folder();
}

void benchEncode(const fs::path& work, const std::vector<int16_t>& audio) {
  double ours = 1e9;
  for (int run = 0; run < 2; ++run) {
    const fs::path root = work / ("encode" + std::to_string(run));
    const auto start = Clock::now();
    if (record(root, audio).empty()) {
      std::printf("room archive: recording failed\n");
      return;
    }
    ours = std::min(ours, secondsSince(start));
  }
  std::printf("room archive encoding, 10 min mono speech: %.3f s (%.0f x real time)\n", ours, 600.0 / ours);
  const fs::path raw = work / "x.raw";
  {
    std::ofstream file(raw, std::ios::binary);
    file.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 2));
  }
  const std::string command = "ffmpeg -hide_banner -nostats -loglevel error -y -f s16le -ar 48000 -ac 1 -i '" +
                              raw.string() + "' -c:a aac -b:a 128k -f adts '" + (work / "y.aac").string() +
                              "' > /dev/null 2>&1";
  double ffmpeg = 1e9;
  for (int run = 0; run < 2; ++run) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::printf("room archive: ffmpeg failed, no baseline\n");
      return;
    }
    ffmpeg = std::min(ffmpeg, secondsSince(start));
  }
  std::printf("ffmpeg aac 128k to ADTS on the same audio: %.3f s\n", ffmpeg);
  std::printf("ratio media_room_archive_encode_vs_ffmpeg_aac: %.2f\n", ours / ffmpeg);
}

void benchExport(const fs::path& work, const std::vector<int16_t>& audio) {
  const fs::path root = work / "export";
  const fs::path folder = record(root, audio);
  if (folder.empty()) return;
  const std::string day = folder.filename().string();
  std::vector<uint8_t> buffer(1 << 20);
  // The frames of the first 58 s: just under 1 MiB for this speech at 128 kb/s.
  const uint64_t samples = 58 * 48000;
  const int bytes = qm_room_archive_export_range(root.c_str(), "call_1", day.c_str(), 0, samples, audio.size(),
                                                 buffer.data(), static_cast<uint32_t>(buffer.size()));
  if (bytes <= 0) {
    std::printf("room archive: export failed (%d)\n", bytes);
    return;
  }
  constexpr int kRounds = 200;
  auto best = [](auto&& body) {
    double fastest = 1e9;
    for (int run = 0; run < 3; ++run) {
      const auto start = Clock::now();
      for (int i = 0; i < kRounds; ++i) body();
      fastest = std::min(fastest, secondsSince(start));
    }
    return fastest;
  };
  const double ours = best([&] {
    qm_room_archive_export_range(root.c_str(), "call_1", day.c_str(), 0, samples, audio.size(), buffer.data(),
                                 static_cast<uint32_t>(buffer.size()));
  });
  const std::string aac = (folder / "call_1.aac").string();
  const double baseline = best([&] {
    const int fd = ::open(aac.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (::pread(fd, buffer.data(), static_cast<size_t>(bytes), 0) != bytes) std::printf("short pread\n");
      ::close(fd);
    }
  });
  std::printf("export of %d bytes: %.1f us, pread: %.1f us\n", bytes, ours / kRounds * 1e6, baseline / kRounds * 1e6);
  std::printf("ratio media_room_archive_export_vs_pread: %.2f\n", ours / baseline);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/qm_bench_room_archive_XXXXXX";
  const fs::path work = ::mkdtemp(pattern);
  const auto audio = speech(work, 600 * 48000);
  if (audio.empty()) {
    std::printf("room archive: espeak-ng and sox are needed for the speech\n");
  } else {
    benchEncode(work, audio);
    benchExport(work, audio);
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
