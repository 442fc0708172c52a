// HLS player benchmarks. Prints "ratio <name>: <value>" lines; each baseline runs in the same process run.
//  - decoding without pacing against the ffmpeg program on the same encrypted fixture (CPU time
//    per audio second, ours over ffmpeg's; the loopback server's CPU is counted on our side);
//  - converting 480-frame quanta against a plain float-to-int16 loop.
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "qm_hls/hls_decoder.h"
#include "qm_hls/hls_pcm.h"

namespace {

constexpr int kAudioSeconds = 60;
std::atomic<uint64_t> gFrames{0};

int32_t countingSink(uint64_t, const int16_t*, uint32_t count) {
  gFrames += count;
  return 1;
}

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void benchDecoding() {
  const auto dir = std::filesystem::temp_directory_path() / ("qm_hls_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  std::ofstream(dir / "key.bin", std::ios::binary) << "0123456789ABCDEF";
  std::ofstream(dir / "key.info") << "/keys/k1\n" << d << "/key.bin\n";
  const std::string make = "sox -n -r 48000 -c 2 " + d + "/tone.wav synth " + std::to_string(kAudioSeconds) +
                           " sine 1000 vol -6dB && ffmpeg -nostdin -loglevel error -y -i " + d +
                           "/tone.wav -c:a aac -b:a 128k -f hls -hls_time 2 -hls_playlist_type vod "
                           "-hls_key_info_file " + d + "/key.info -hls_segment_filename " + d + "/seg%d.ts " + d +
                           "/stream_live.m3u8";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "fixture could not be made\n");
    return;
  }
  httplib::Server server;
  server.Get(R"(/streams/s1/([a-z0-9_]+\.(m3u8|ts)))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(readFile(dir / std::string(req.matches[1])), "application/octet-stream");
  });
  server.Get("/keys/k1", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(readFile(dir / "key.bin"), "application/octet-stream");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/streams/s1/stream_live.m3u8";

  const double childBefore = childCpuSeconds();
  const std::string baseline = "ffmpeg -nostdin -loglevel error -i " + url + " -f s16le -ar 48000 -ac 2 -y /dev/null";
  const int rc = std::system(baseline.c_str());
  const double theirs = childCpuSeconds() - childBefore;

  qm_hls::HlsDecoder decoder;
  decoder.setPacing(false);
  const uint64_t expected = static_cast<uint64_t>(kAudioSeconds - 1) * qm_hls::kPcmSampleRate;
  gFrames = 0;
  const double before = processCpuSeconds();
  if (rc == 0 && decoder.start(url, "t=1", 1, &countingSink) == qm_hls::HlsStartResult::Started) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (gFrames.load() < expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const double ours = processCpuSeconds() - before;
  decoder.stop();
  server.stop();
  thread.join();
  std::filesystem::remove_all(dir);
  if (gFrames.load() < expected || theirs <= 0) {
    std::fprintf(stderr, "decoding benchmark did not complete\n");
    return;
  }
  std::printf("ratio hls_decode_cpu_vs_ffmpeg: %.2f\n", ours / theirs);
}

void benchConversion() {
  std::vector<float> input(qm_hls::kQuantumFrames * 2);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(std::sin(i * 0.01) * 0.8);
  std::array<int16_t, qm_hls::kMaxBlockFrames * 2> buffer{};
  std::atomic<bool> accepting{true}, failed{false};
  std::atomic<float> volume{0.9f};
  const qm_hls::HlsQuantumTarget target{1, &countingSink, accepting, failed, volume};
  constexpr int kRounds = 20000;
  auto timeIt = [](auto&& fn) {
    double best = 1e9;
    for (int r = 0; r < 5; ++r) {
      const auto start = std::chrono::steady_clock::now();
      fn();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  };
  const double ours = timeIt([&] {
    for (int i = 0; i < kRounds; ++i) {
      qm_hls::deliverQuantum(target, reinterpret_cast<const uint8_t*>(input.data()), input.size() * 4, buffer);
    }
  });
  std::vector<int16_t> plain(input.size());
  volatile int16_t sink = 0;
  const double theirs = timeIt([&] {
    for (int i = 0; i < kRounds; ++i) {
      for (size_t s = 0; s < input.size(); ++s) plain[s] = static_cast<int16_t>(input[s] * 0.9f * 32767.0f);
      // Each round must convert again: the compiler may not keep the previous round's result.
      asm volatile("" : : "r"(plain.data()), "r"(input.data()) : "memory");
      sink = static_cast<int16_t>(sink + plain[i % plain.size()]);
    }
  });
  std::printf("ratio hls_quantum_conversion_vs_plain_loop: %.2f\n", ours / theirs);
}

}  // namespace

int main() {
  benchConversion();
  benchDecoding();
  return 0;
}
