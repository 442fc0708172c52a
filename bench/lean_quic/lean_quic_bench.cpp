// The lane's receive path against a plain copy of the same bytes in the same run: splitting
// 1000-byte-body frames off a receive buffer and queueing each as an event (against copying
// each frame in and out once), and classifying 1200-byte datagrams (against copying each once).
// Ratios are our time over memcpy's: lower is better.

#include "frames.h"
#include "lane_shared.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kCount = 200192;  // a multiple of kDrainEvery
constexpr int kDrainEvery = 256;
std::map<std::string, double> g_seconds;

template <typename F>
void timed(benchmark::State& state, const char* name, F&& body) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    g_seconds[name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ns_per_op"] = g_seconds[name] * 1e9 / kCount;
}

std::vector<std::uint8_t> make_frame() {
  std::vector<std::uint8_t> frame(12 + 1000, 0x5A);
  frame[0] = 4, frame[1] = 9, frame[2] = 0, frame[3] = 0;
  const std::uint32_t body = 1000;
  std::memcpy(frame.data() + 4, &body, 4);
  return frame;
}

std::vector<std::vector<std::uint8_t>> make_datagrams() {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::uint8_t type : {0, 1, 2, 3}) {
    std::vector<std::uint8_t> d(1200, 0x11);
    d[0] = 0, d[1] = type;
    if (type & 1) {
      const std::uint8_t ext[] = {7, 1, 2, 0xE8, 0x03, 3, 1, 2};  // declared payload 1000
      std::memcpy(d.data() + 4, ext, sizeof ext);
    }
    out.push_back(std::move(d));
  }
  return out;
}

void BM_SplitAndPush(benchmark::State& state) {
  const auto frame = make_frame();
  lean_quic::LaneShared lane(lean_quic::lane_config_defaults("h", 1, "c"));
  std::vector<std::uint8_t> buffer, out(2048);
  lean_quic::LeanQuicEvent event{};
  for (auto _ : state) {
    // Only the split and the push are timed; the host's draining of the queue is not.
    double seconds = 0;
    for (int done = 0; done < kCount; done += kDrainEvery) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kDrainEvery; ++i) {
        buffer.insert(buffer.end(), frame.begin(), frame.end());
        auto split = lean_quic::split_frame(buffer);
        lane.push_event({lean_quic::kEventFrame, 0, 0, 0,
                         std::make_shared<const std::vector<std::uint8_t>>(std::move(split.frame))});
      }
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      while (lane.poll_event(event, out) == lean_quic::LaneShared::Take::Taken) {
      }
    }
    g_seconds["split_push"] = seconds;
  }
  state.counters["ns_per_op"] = g_seconds["split_push"] * 1e9 / kCount;
}

void BM_SplitMemcpy(benchmark::State& state) {
  const auto frame = make_frame();
  std::vector<std::uint8_t> buffer(frame.size()), out(frame.size());
  timed(state, "split_memcpy", [&] {
    for (int i = 0; i < kCount; ++i) {
      std::memcpy(buffer.data(), frame.data(), frame.size());
      benchmark::DoNotOptimize(buffer.data());
      std::memcpy(out.data(), buffer.data(), frame.size());
      benchmark::ClobberMemory();
    }
  });
}

void BM_Classify(benchmark::State& state) {
  const auto datagrams = make_datagrams();
  std::uint64_t accepted = 0;
  timed(state, "classify", [&] {
    for (int i = 0; i < kCount; ++i) {
      const auto verdict = lean_quic::classify_datagram(datagrams[static_cast<std::size_t>(i) % datagrams.size()]);
      accepted += verdict.accepted.has_value();
      benchmark::DoNotOptimize(accepted);
    }
  });
  if (accepted != kCount) state.SkipWithError("a datagram was refused");
}

void BM_ClassifyMemcpy(benchmark::State& state) {
  const auto datagrams = make_datagrams();
  std::vector<std::uint8_t> out(1200);
  timed(state, "classify_memcpy", [&] {
    for (int i = 0; i < kCount; ++i) {
      const auto& d = datagrams[static_cast<std::size_t>(i) % datagrams.size()];
      std::memcpy(out.data(), d.data(), d.size());
      benchmark::ClobberMemory();
    }
  });
}

}  // namespace

BENCHMARK(BM_SplitAndPush)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitMemcpy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Classify)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyMemcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("ratio lean_quic_split_push_vs_memcpy: %.2f\n", g_seconds["split_push"] / g_seconds["split_memcpy"]);
  std::printf("ratio lean_quic_classify_vs_memcpy: %.2f\n", g_seconds["classify"] / g_seconds["classify_memcpy"]);
  return 0;
}
