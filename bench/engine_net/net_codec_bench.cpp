// Engine protocol codec against JSON and a plain copy of the same bytes: one million
// S2C_MeterUpdate encodes (12 tracks) and one million C2S_SetClipVolumeEnvelopePoint decodes,
// one run each. Ratios are the baseline's time over ours (above 1: we are faster).

#include "net/messages.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int kCount = 1000000;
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

daw::wire::S2C_MeterUpdate meterRecord(int i) {
    daw::wire::S2C_MeterUpdate m;
    m.inputPeakDbfs = -6.0f - static_cast<float>(i & 7);
    m.outputPeakDbfs = -3.0f;
    m.sttPeakDbfs = -40.0f;
    m.momentaryLufs = -23.0 + (i & 3);
    m.integratedLufs = -24.0;
    m.truePeakDbfs = -1.0;
    m.trackPeakDbfs.assign(12, -18.0f);
    m.trackFillActive.assign(12, false);
    m.trackPeakDbfs[static_cast<std::size_t>(i % 12)] = -3.0f;
    return m;
}

nlohmann::json meterJson(const daw::wire::S2C_MeterUpdate& m) {
    return {{"inputPeakDbfs", m.inputPeakDbfs},   {"outputPeakDbfs", m.outputPeakDbfs},
            {"sttPeakDbfs", m.sttPeakDbfs},       {"momentaryLufs", m.momentaryLufs},
            {"integratedLufs", m.integratedLufs}, {"truePeakDbfs", m.truePeakDbfs},
            {"trackPeakDbfs", m.trackPeakDbfs},   {"trackFillActive", m.trackFillActive}};
}

void BM_EncodeNet(benchmark::State& state) {
    auto rec = meterRecord(1);
    std::size_t bytes = 0;
    timed(state, "encode_net", [&] {
        for (int i = 0; i < kCount; ++i) {
            // The session thread refreshes its record's values on every push.
            rec.inputPeakDbfs = static_cast<float>(i & 63);
            const auto frame = daw::wire::encodeMeterUpdate(rec);
            bytes += frame.size();
            benchmark::DoNotOptimize(frame.data());
        }
    });
    benchmark::DoNotOptimize(bytes);
}

void BM_EncodeJson(benchmark::State& state) {
    auto rec = meterRecord(1);
    std::size_t bytes = 0;
    timed(state, "encode_json", [&] {
        for (int i = 0; i < kCount; ++i) {
            rec.inputPeakDbfs = static_cast<float>(i & 63);
            const std::string text = meterJson(rec).dump();
            bytes += text.size();
            benchmark::DoNotOptimize(text.data());
        }
    });
    benchmark::DoNotOptimize(bytes);
}

void BM_EncodeMemcpy(benchmark::State& state) {
    const auto frame = daw::wire::encodeMeterUpdate(meterRecord(1));
    std::size_t bytes = 0;
    timed(state, "encode_memcpy", [&] {
        for (int i = 0; i < kCount; ++i) {
            daw::wire::Bytes copy(frame.size());
            std::memcpy(copy.data(), frame.data(), frame.size());
            copy[5] = static_cast<std::uint8_t>(i);
            bytes += copy.size();
            benchmark::DoNotOptimize(copy.data());
        }
    });
    benchmark::DoNotOptimize(bytes);
}

daw::wire::C2S_SetClipVolumeEnvelopePoint pointRecord() {
    daw::wire::C2S_SetClipVolumeEnvelopePoint p;
    p.trackIndex = 3;
    p.clipId = 123456789;
    p.pointIndex = 7;
    p.timeSeconds = 12.5;
    p.valueDb = -6.0;
    return p;
}

void BM_DecodeNet(benchmark::State& state) {
    const auto frame = daw::wire::writeSetClipVolumeEnvelopePointPayload(164, pointRecord());
    double sum = 0;
    timed(state, "decode_net", [&] {
        for (int i = 0; i < kCount; ++i) {
            std::uint8_t type = 0;
            const std::uint8_t* payload = nullptr;
            std::size_t length = 0;
            daw::wire::C2S_SetClipVolumeEnvelopePoint rec;
            if (daw::wire::parseFrame(frame.data(), frame.size(), type, payload, length) &&
                daw::wire::decodeSetClipVolumeEnvelopePoint(payload, length, rec)) {
                sum += rec.valueDb + rec.pointIndex;
            }
            benchmark::ClobberMemory();
        }
    });
    benchmark::DoNotOptimize(sum);
}

void BM_DecodeJson(benchmark::State& state) {
    const auto p = pointRecord();
    const std::string text = nlohmann::json{{"trackIndex", p.trackIndex}, {"clipId", p.clipId},
                                            {"pointIndex", p.pointIndex}, {"timeSeconds", p.timeSeconds},
                                            {"valueDb", p.valueDb}}
                                 .dump();
    double sum = 0;
    timed(state, "decode_json", [&] {
        for (int i = 0; i < kCount; ++i) {
            const auto j = nlohmann::json::parse(text);
            daw::wire::C2S_SetClipVolumeEnvelopePoint rec;
            rec.trackIndex = j.at("trackIndex").get<std::uint32_t>();
            rec.clipId = j.at("clipId").get<std::uint64_t>();
            rec.pointIndex = j.at("pointIndex").get<std::uint32_t>();
            rec.timeSeconds = j.at("timeSeconds").get<double>();
            rec.valueDb = j.at("valueDb").get<double>();
            sum += rec.valueDb + rec.pointIndex;
            benchmark::ClobberMemory();
        }
    });
    benchmark::DoNotOptimize(sum);
}

void BM_DecodeMemcpy(benchmark::State& state) {
    const auto frame = daw::wire::writeSetClipVolumeEnvelopePointPayload(164, pointRecord());
    double sum = 0;
    timed(state, "decode_memcpy", [&] {
        for (int i = 0; i < kCount; ++i) {
            std::uint8_t copy[64];
            std::memcpy(copy, frame.data(), frame.size());
            double v = 0;
            std::memcpy(&v, copy + 5 + 24, sizeof(v));
            sum += v;
            benchmark::ClobberMemory();
        }
    });
    benchmark::DoNotOptimize(sum);
}

BENCHMARK(BM_EncodeNet)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJson)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeMemcpy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeNet)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJson)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMemcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](const char* name, const char* baseline, const char* ours) {
        if (g_seconds.count(baseline) && g_seconds.count(ours) && g_seconds[ours] > 0) {
            std::printf("ratio %s: %.2f\n", name, g_seconds[baseline] / g_seconds[ours]);
        }
    };
    ratio("net_encode_vs_json", "encode_json", "encode_net");
    ratio("net_decode_vs_json", "decode_json", "decode_net");
    ratio("net_encode_vs_memcpy", "encode_memcpy", "encode_net");
    ratio("net_decode_vs_memcpy", "decode_memcpy", "decode_net");
    return 0;
}
