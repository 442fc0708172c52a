// Server protocol throughput against plain memcpy of the same bytes, measured in the same run.
//
// toy: 10,000 "toy.msg" frames with 8 KiB bodies through encodeFrame, frames and parseFrame,
// against two memcpy of each frame. Prints "ratio proto_v2_toy_codec_over_memcpy: X" (codec
// time / memcpy time; the target is at most 3) and the heap allocations one encode costs.
// page: a "conv.page" of 100 stored messages with 500-byte bodies (about 55 KB) through
// encodeFrame, frames and parseFrame, against two memcpy of the frame. Prints "ratio
// proto_v2_page_codec_over_memcpy: Z" (the target is at most 4) and the allocations per encode.
// audio: "audio.frame"s of 1200 bytes through frames and parseFrame against one memcpy of
// each frame. Prints "ratio proto_v2_audio_parse_over_memcpy: Y".

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "bench_report.h"
#include "proto_v2/messages.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  // A plain relaxed store, not a locked add: the benchmarks run on one thread, and the count
  // must not weigh on the decode that allocates once per field.
  g_allocations.store(g_allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qm::proto_v2;

constexpr int kToyFrames = 10000;

ToyMsg toySample() {
  Bytes body(8192);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31);
  return ToyMsg(4, ToyKind::pattern, ProtoStr::of("peer-7"), std::move(body));
}

Bytes audioSample() {
  Bytes payload(1200 - kHeaderSize - 23, 0x5A);
  return encodeFrame(AudioFrame(4, 1, Codec::opusCelt, 2, 1, 0, 480000, 1700000000000, std::move(payload)), 0);
}

// Encodes m, counting the allocations of the encode, and parses the frame back.
struct EncodeParse {
  long allocs = 0, encodes = 0;
  void operator()(const Message& m, uint32_t seq) {
    const long before = g_allocations.load(std::memory_order_relaxed);
    const Bytes frame = encodeFrame(m, seq);
    allocs += g_allocations.load(std::memory_order_relaxed) - before;
    ++encodes;
    for (const Frame& f : frames(frame)) {
      MessagePtr parsed = parseFrame(f);
      benchmark::DoNotOptimize(parsed);
    }
  }
  double perEncode() const { return static_cast<double>(allocs) / static_cast<double>(encodes); }
};

// The baseline of an encode and a parse: the frame copied twice.
void copyTwice(const Bytes& frame, Bytes& a, Bytes& b) {
  std::memcpy(a.data(), frame.data(), frame.size());
  benchmark::ClobberMemory();
  std::memcpy(b.data(), a.data(), a.size());
  benchmark::ClobberMemory();
}

void BM_ToyCodec(benchmark::State& state) {
  const ToyMsg toy = toySample();
  EncodeParse run;
  for (auto _ : state) {
    for (int i = 0; i < kToyFrames; ++i) run(toy, static_cast<uint32_t>(i));
  }
  state.counters["allocs_per_encode"] = run.perEncode();
}

void BM_ToyMemcpy(benchmark::State& state) {
  const Bytes frame = encodeFrame(toySample(), 0);
  Bytes a(frame.size()), b(frame.size());
  for (auto _ : state) {
    for (int i = 0; i < kToyFrames; ++i) copyTwice(frame, a, b);
  }
}

ConvPage pageSample() {
  std::vector<StoredMsg> messages;
  for (uint64_t i = 0; i < 100; ++i) {
    Bytes body(500);
    for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<uint8_t>(i + k * 7);
    messages.emplace_back(1000 + i, ProtoStr::of("a:4f2c-user"), ProtoStr::of("Sender Name"),
                          ProtoStr::of("client-" + std::to_string(i)), 1700000000000 + i, std::move(body),
                          std::nullopt, i % 3 ? std::nullopt : std::optional<uint64_t>(1700000000500 + i), std::nullopt);
  }
  return ConvPage(7, ProtoStr::of("conv-1"), std::move(messages), true, 4242, std::nullopt);
}

void BM_PageCodec(benchmark::State& state) {
  const ConvPage page = pageSample();
  EncodeParse run;
  for (auto _ : state) run(page, 1);
  state.counters["allocs_per_encode"] = run.perEncode();
  state.counters["frame_bytes"] = static_cast<double>(page.bodyLength() + kHeaderSize);
}

void BM_PageMemcpy(benchmark::State& state) {
  const Bytes frame = encodeFrame(pageSample(), 1);
  Bytes a(frame.size()), b(frame.size());
  for (auto _ : state) copyTwice(frame, a, b);
}

void BM_AudioParse(benchmark::State& state) {
  const Bytes frame = audioSample();
  for (auto _ : state) {
    for (const Frame& f : frames(frame)) {
      MessagePtr m = parseFrame(f);
      benchmark::DoNotOptimize(m);
    }
  }
}

void BM_AudioMemcpy(benchmark::State& state) {
  const Bytes frame = audioSample();
  Bytes a(frame.size());
  for (auto _ : state) {
    std::memcpy(a.data(), frame.data(), frame.size());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_ToyCodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToyMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageCodec);
BENCHMARK(BM_PageMemcpy);
BENCHMARK(BM_AudioParse)->Iterations(1000000);
BENCHMARK(BM_AudioMemcpy)->Iterations(1000000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& t = reporter.times;
  const auto find = [&](const std::string& prefix) {
    for (const auto& [name, time] : t) {
      if (name.rfind(prefix, 0) == 0) return time;
    }
    return 0.0;
  };
  const double toy = find("BM_ToyCodec"), toyCopy = find("BM_ToyMemcpy");
  const double page = find("BM_PageCodec"), pageCopy = find("BM_PageMemcpy");
  const double audio = find("BM_AudioParse"), audioCopy = find("BM_AudioMemcpy");
  if (toy > 0 && toyCopy > 0) std::printf("ratio proto_v2_toy_codec_over_memcpy: %.2f\n", toy / toyCopy);
  if (page > 0 && pageCopy > 0) std::printf("ratio proto_v2_page_codec_over_memcpy: %.2f\n", page / pageCopy);
  if (audio > 0 && audioCopy > 0) std::printf("ratio proto_v2_audio_parse_over_memcpy: %.2f\n", audio / audioCopy);
  return 0;
}
