// PCM submission against two plain block copies, archive encoding against ffmpeg's libopus
// on the same audio, and host mixing against a plain saturating (L + R) / 2 loop.
// Prints "ratio <name>: <value>" lines; the baselines run in the same process run.

#include <quillmere_media.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "dvr/dvr_segment_store.h"
#include "dvr/opus_archive.h"
#include "engine/media_engine.h"

namespace {
std::atomic<uint64_t> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<int16_t> music(size_t frames) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 600.0f);
  std::vector<int16_t> out(frames * 2);
  for (size_t f = 0; f < frames; ++f) {
    const double t = double(f) / 48000.0;
    const double tone = 6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 1330 * t);
    out[2 * f] = static_cast<int16_t>(std::clamp(tone + noise(rng), -32768.0, 32767.0));
    out[2 * f + 1] = static_cast<int16_t>(std::clamp(0.8 * tone + noise(rng), -32768.0, 32767.0));
  }
  return out;
}

// An engine that accepts submissions without its workers, so the bench drains the rings.
struct BenchEngine {
  fs::path root = fs::temp_directory_path() / ("qm_bench_media_" + std::to_string(::getpid()));
  qm_media_engine* engine = qm_media_create(root.c_str(), 10, 100'000'000);
  BenchEngine() {
    qm_media_set_external_output(engine, 1);
    engine->started.store(true);
    engine->hlsInputOpen.store(true);
    engine->control.mixer().mode.store(static_cast<uint8_t>(qm::media::PlayoutMode::Live));
  }
  ~BenchEngine() {
    engine->started.store(false);
    qm_media_destroy(engine);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void drain() {
    qm::media::PcmBlock block;
    while (engine->liveRing.pop(block)) {
    }
    while (engine->archiveRing.pop(block)) {
    }
  }
};

void benchSubmit() {
  BenchEngine bench;
  const auto audio = music(2048);
  const qm_media_token token = qm_media_get_hls_input_token(bench.engine);
  constexpr int kBurst = 15;  // what the live ring holds
  constexpr int kRounds = 20000;
  std::vector<int16_t> copyA(4096), copyB(4096);
  double ours = 1e9, baseline = 1e9;
  uint64_t allocated = 0;
  for (int run = 0; run < 3; ++run) {
    double spent = 0;
    const uint64_t before = allocations.load();
    for (int round = 0; round < kRounds; ++round) {
      const auto start = Clock::now();
      for (int i = 0; i < kBurst; ++i) qm_media_submit_hls_pcm(token, audio.data(), 2048);
      spent += secondsSince(start);
      bench.drain();
    }
    allocated = allocations.load() - before;
    ours = std::min(ours, spent);
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kBurst; ++i) {
        std::memcpy(copyA.data(), audio.data(), 8192);
        std::memcpy(copyB.data(), audio.data(), 8192);
        asm volatile("" : : "r"(copyA.data()), "r"(copyB.data()) : "memory");
      }
    }
    baseline = std::min(baseline, secondsSince(start));
  }
  std::printf("submit of %d 2048-frame blocks: %.4f s, two 8 KiB memcpy each: %.4f s, allocations %llu\n",
              kRounds * kBurst, ours, baseline, static_cast<unsigned long long>(allocated));
  std::printf("ratio media_submit_vs_two_memcpy: %.2f\n", ours / baseline);
  std::printf("ratio media_submit_allocations: %llu\n", static_cast<unsigned long long>(allocated));
}

void benchMix() {
  BenchEngine bench;
  const auto audio = music(2048);
  const qm_media_token token = qm_media_get_hls_input_token(bench.engine);
  const qm_media_token out = qm_media_get_output_token(bench.engine);
  constexpr int kRounds = 4000;
  constexpr int kMixesPerBurst = 15 * 2048 / 480;  // 64 mixes drain 15 blocks
  std::vector<int16_t> mono(480, 100);
  double ours = 1e9, baseline = 1e9;
  for (int run = 0; run < 3; ++run) {
    double spent = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < 15; ++i) qm_media_submit_hls_pcm(token, audio.data(), 2048);
      const auto start = Clock::now();
      for (int i = 0; i < kMixesPerBurst; ++i) qm_media_mix_s16_mono_48k(out, mono.data(), 480, 48000);
      spent += secondsSince(start);
      bench.drain();
    }
    ours = std::min(ours, spent);
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kMixesPerBurst; ++i) {
        const int16_t* src = audio.data() + (i % 4) * 480 * 2;
        for (int f = 0; f < 480; ++f) {
          mono[f] = static_cast<int16_t>(std::clamp(mono[f] + (src[2 * f] + src[2 * f + 1]) / 2, -32768, 32767));
        }
        asm volatile("" : : "r"(mono.data()) : "memory");
      }
    }
    baseline = std::min(baseline, secondsSince(start));
  }
  std::printf("mix of %d 480-frame buffers: %.4f s, plain saturating loop: %.4f s\n", kRounds * kMixesPerBurst,
              ours, baseline);
  std::printf("ratio media_mix_s16_vs_plain_loop: %.2f\n", ours / baseline);
}

void benchArchive() {
  const size_t frames = 600 * 48000;
  const auto audio = music(frames);
  const fs::path root = fs::temp_directory_path() / ("qm_bench_archive_" + std::to_string(::getpid()));
  double ours = 1e9;
  for (int run = 0; run < 2; ++run) {
    qm::media::DvrSegmentStore store(root, 20 * 2880000ull, 2147483648ull, 240000, 3840);
    qm::media::OpusArchiveWriter writer(store, 240000);
    if (!writer.open()) {
      std::printf("archive: cannot open the store in %s\n", root.c_str());
      return;
    }
    qm::media::PcmBlock block;
    const auto start = Clock::now();
    for (size_t at = 0; at < frames; at += 2048) {
      block.firstSample = at;
      block.frames = static_cast<uint32_t>(std::min<size_t>(2048, frames - at));
      std::memcpy(block.samples, audio.data() + at * 2, size_t{block.frames} * 4);
      writer.write(block, false);
    }
    writer.close();
    ours = std::min(ours, secondsSince(start));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("archive encoding, 10 min stereo: %.3f s (%.0f x real time)\n", ours, 600.0 / ours);

  if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) {
    std::printf("archive: ffmpeg is not installed, no baseline\n");
    return;
  }
  const fs::path raw = fs::temp_directory_path() / ("qm_bench_archive_" + std::to_string(::getpid()) + ".raw");
  {
    std::ofstream file(raw, std::ios::binary);
    file.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 2));
  }
  const std::string command = "ffmpeg -hide_banner -nostats -loglevel error -f s16le -ar 48000 -ac 2 -i '" +
                              raw.string() + "' -c:a libopus -b:a 96k -f null - > /dev/null 2>&1";
  double ffmpeg = 1e9;
  int rc = 0;
  for (int run = 0; run < 2 && rc == 0; ++run) {
    const auto start = Clock::now();
    rc = std::system(command.c_str());
    ffmpeg = std::min(ffmpeg, secondsSince(start));
  }
  fs::remove(raw, ec);
  if (rc != 0) {
    std::printf("archive: ffmpeg failed (%d), no baseline\n", rc);
    return;
  }
  std::printf("ffmpeg libopus 96k on the same audio: %.3f s\n", ffmpeg);
  std::printf("ratio media_archive_encode_vs_ffmpeg_libopus: %.2f\n", ours / ffmpeg);
}

}  // namespace

int main() {
  benchSubmit();
  benchMix();
  benchArchive();
  return 0;
}
