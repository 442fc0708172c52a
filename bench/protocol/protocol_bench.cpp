// Encode + decode of the two telemetry messages the engine sends most often, against
// nlohmann-json dump + parse of the same fields and a plain memcpy of the frame bytes.
//
// Prints "ratio protocol_vs_json: X" (JSON time / codec time, higher is better) and
// "ratio protocol_vs_memcpy: Y" (memcpy time / codec time), and the heap allocations
// one encode costs.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "protocol/codec.h"
#include "protocol/messages.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qm::protocol;

S2C_MeterUpdate meterSample() {
  S2C_MeterUpdate m;
  m.inputPeakDbfs = -6.5;
  m.outputPeakDbfs = -3.25;
  m.sttPeakDbfs = -40;
  m.momentaryLufs = -23.1;
  m.integratedLufs = -24.7;
  m.truePeakDbfs = -1.2;
  for (int i = 0; i < 32; ++i) {
    m.trackPeakDbfs.push_back(-60.0f + static_cast<float>(i));
    m.trackFillActive.push_back(i % 3 == 0);
  }
  return m;
}

S2C_TransportSnapshot transportSample() {
  S2C_TransportSnapshot s;
  s.running = true;
  s.recording = true;
  s.capturedSamples = 48000ull * 600;
  s.cursorPosition = 48000ull * 590;
  s.lastCommittedPoint = 48000ull * 580;
  s.transportMode = 2;
  s.sampleRate = 48000;
  s.recordingGeneration = 17;
  s.timelinePlayheadSeconds = 612.345;
  s.timelinePlaying = true;
  s.audioTitle = "Episode 42 - morning take";
  s.audioDropouts = 3;
  s.readAheadMisses = 1;
  s.fxMonitorEnabled = true;
  s.inputGainDb = -2.5;
  return s;
}

template <class M>
void codecRoundTrip(benchmark::State& state, const M& message) {
  long allocs = 0, encodes = 0;
  for (auto _ : state) {
    const long before = g_allocations.load(std::memory_order_relaxed);
    Frame frame = message.encode();
    allocs += g_allocations.load(std::memory_order_relaxed) - before;
    ++encodes;
    MessagePtr decoded = decodeFrame(frame);
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["allocs_per_encode"] = static_cast<double>(allocs) / static_cast<double>(encodes);
}

nlohmann::json meterJson(const S2C_MeterUpdate& m) {
  return {{"inputPeakDbfs", m.inputPeakDbfs},   {"outputPeakDbfs", m.outputPeakDbfs},
          {"sttPeakDbfs", m.sttPeakDbfs},       {"momentaryLufs", m.momentaryLufs},
          {"integratedLufs", m.integratedLufs}, {"truePeakDbfs", m.truePeakDbfs},
          {"trackPeakDbfs", m.trackPeakDbfs},   {"trackFillActive", m.trackFillActive}};
}

S2C_MeterUpdate meterFromJson(const nlohmann::json& j) {
  S2C_MeterUpdate m;
  m.inputPeakDbfs = j["inputPeakDbfs"].get<double>();
  m.outputPeakDbfs = j["outputPeakDbfs"].get<double>();
  m.sttPeakDbfs = j["sttPeakDbfs"].get<double>();
  m.momentaryLufs = j["momentaryLufs"].get<double>();
  m.integratedLufs = j["integratedLufs"].get<double>();
  m.truePeakDbfs = j["truePeakDbfs"].get<double>();
  m.trackPeakDbfs = j["trackPeakDbfs"].get<std::vector<float>>();
  m.trackFillActive = j["trackFillActive"].get<std::vector<bool>>();
  return m;
}

nlohmann::json transportJson(const S2C_TransportSnapshot& s) {
  return {{"running", s.running},
          {"recording", s.recording},
          {"capturedSamples", s.capturedSamples},
          {"cursorPosition", s.cursorPosition},
          {"lastCommittedPoint", s.lastCommittedPoint},
          {"transportMode", s.transportMode},
          {"badTakeState", s.badTakeState},
          {"sampleRate", s.sampleRate},
          {"recordingGeneration", s.recordingGeneration},
          {"timelinePlayheadSeconds", s.timelinePlayheadSeconds},
          {"timelinePlaying", s.timelinePlaying},
          {"audioTitle", s.audioTitle},
          {"audioDropouts", s.audioDropouts},
          {"readAheadMisses", s.readAheadMisses},
          {"fxMonitorEnabled", s.fxMonitorEnabled},
          {"inputGainDb", s.inputGainDb}};
}

S2C_TransportSnapshot transportFromJson(const nlohmann::json& j) {
  S2C_TransportSnapshot s;
  s.running = j["running"].get<bool>();
  s.recording = j["recording"].get<bool>();
  s.capturedSamples = j["capturedSamples"].get<uint64_t>();
  s.cursorPosition = j["cursorPosition"].get<uint64_t>();
  s.lastCommittedPoint = j["lastCommittedPoint"].get<uint64_t>();
  s.transportMode = j["transportMode"].get<uint8_t>();
  s.badTakeState = j["badTakeState"].get<uint8_t>();
  s.sampleRate = j["sampleRate"].get<double>();
  s.recordingGeneration = j["recordingGeneration"].get<uint64_t>();
  s.timelinePlayheadSeconds = j["timelinePlayheadSeconds"].get<double>();
  s.timelinePlaying = j["timelinePlaying"].get<bool>();
  s.audioTitle = j["audioTitle"].get<std::string>();
  s.audioDropouts = j["audioDropouts"].get<uint64_t>();
  s.readAheadMisses = j["readAheadMisses"].get<uint64_t>();
  s.fxMonitorEnabled = j["fxMonitorEnabled"].get<bool>();
  s.inputGainDb = j["inputGainDb"].get<double>();
  return s;
}

template <class M, class ToJson, class FromJson>
void jsonRoundTrip(benchmark::State& state, const M& message, ToJson toJson, FromJson fromJson) {
  for (auto _ : state) {
    const std::string text = toJson(message).dump();
    M back = fromJson(nlohmann::json::parse(text));
    benchmark::DoNotOptimize(back);
  }
}

void memcpyRoundTrip(benchmark::State& state, const Frame& frame) {
  Frame out(frame.size()), back(frame.size());
  for (auto _ : state) {
    std::memcpy(out.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(out.data());
    std::memcpy(back.data(), out.data(), out.size());
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
}

void BM_Codec_MeterUpdate32(benchmark::State& s) { codecRoundTrip(s, meterSample()); }
void BM_Codec_TransportSnapshot(benchmark::State& s) { codecRoundTrip(s, transportSample()); }
void BM_Json_MeterUpdate32(benchmark::State& s) { jsonRoundTrip(s, meterSample(), meterJson, meterFromJson); }
void BM_Json_TransportSnapshot(benchmark::State& s) {
  jsonRoundTrip(s, transportSample(), transportJson, transportFromJson);
}
void BM_Memcpy_MeterUpdate32(benchmark::State& s) { memcpyRoundTrip(s, meterSample().encode()); }
void BM_Memcpy_TransportSnapshot(benchmark::State& s) { memcpyRoundTrip(s, transportSample().encode()); }

BENCHMARK(BM_Codec_MeterUpdate32);
BENCHMARK(BM_Codec_TransportSnapshot);
BENCHMARK(BM_Json_MeterUpdate32);
BENCHMARK(BM_Json_TransportSnapshot);
BENCHMARK(BM_Memcpy_MeterUpdate32);
BENCHMARK(BM_Memcpy_TransportSnapshot);

class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& t = reporter.times;
  const auto sum = [&](const char* kind) {
    return t[std::string("BM_") + kind + "_MeterUpdate32"] + t[std::string("BM_") + kind + "_TransportSnapshot"];
  };
  const double codec = sum("Codec"), json = sum("Json"), copy = sum("Memcpy");
  if (codec > 0 && json > 0 && copy > 0) {
    std::printf("ratio protocol_vs_json: %.2f\n", json / codec);
    std::printf("ratio protocol_vs_memcpy: %.3f\n", copy / codec);
  }
  return 0;
}
