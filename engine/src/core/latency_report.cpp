#include "core/latency_report.h"

#include "core/daw_engine.h"
#include "core/latency_probe.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace daw {

std::vector<EffectLatencyEntry> DawEngine::effectLatencyList() {
    std::vector<EffectLatencyEntry> list;
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    auto add = [&](const std::string& where, const FxChain& chain) {
        for (const auto& slot : chain.slots) list.push_back({where, slot.name, slot.latencySamples, slot.enabled});
    };
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        add(tracks_[i].name.empty() ? "Track " + std::to_string(i + 1) : tracks_[i].name, tracks_[i].fxChain);
    }
    for (std::size_t i = 0; i < buses_.size(); ++i) {
        add(buses_[i].name.empty() ? "Bus " + std::to_string(i + 1) : buses_[i].name, buses_[i].fxChain);
    }
    return list;
}

void readLatencyProbe(const LatencyProbe& probe, LatencyStatus& status) {
    // The count is published after its results, and the final state after the last count.
    status.probeState = probe.state();
    const std::int32_t count = std::clamp(probe.resultCount(), 0, LatencyProbe::kMaxResults);
    status.probeResults.clear();
    for (std::int32_t i = 0; i < count; ++i) status.probeResults.push_back(probe.result(i));
}

LatencyStatus buildLatencyStatus(DawEngine& engine, bool withEffects) {
    LatencyStatus status;
    status.sampleRate = engine.sampleRate();
    status.blockFrames = engine.lastCallbackFrames();
    status.cpu = engine.cpuLoad();
    status.dropouts = engine.dropouts() + engine.callbackFaults();
    status.streamFrames = static_cast<std::uint32_t>(std::max(engine.audio().streamLatencyFrames(), 0));
    readLatencyProbe(engine.latencyProbe(), status);
    if (withEffects) status.effects = engine.effectLatencyList();
    return status;
}

std::string latencyReportJson(const LatencyStatus& status) {
    using nlohmann::json;
    const double sr = status.sampleRate > 0.0 ? status.sampleRate : 48000.0;
    auto ms = [sr](double frames) { return frames * 1000.0 / sr; };
    json probe = {{"state", LatencyProbe::stateName(std::clamp(status.probeState, 0, 3))}, {"ms", json::array()}};
    if (!status.probeResults.empty()) {
        std::vector<std::int64_t> sorted = status.probeResults;
        for (auto frames : status.probeResults) probe["ms"].push_back(ms(static_cast<double>(frames)));
        std::sort(sorted.begin(), sorted.end());
        probe["medianMs"] = ms(static_cast<double>(sorted[sorted.size() / 2]));
        probe["minMs"] = ms(static_cast<double>(sorted.front()));
    }
    std::uint32_t pdc = 0;
    json effects = json::array();
    for (const auto& e : status.effects) {
        effects.push_back({{"where", e.where}, {"name", e.name}, {"frames", e.frames}, {"ms", ms(e.frames)},
                           {"enabled", e.enabled}});
        if (e.enabled) pdc = std::max(pdc, e.frames);
    }
    json instruments = json::array();
    for (const auto& i : status.instruments) {
        instruments.push_back({{"slot", i.slot}, {"name", i.name}, {"frames", i.frames}, {"ms", ms(i.frames)},
                               {"bypass", i.bypass}});
        pdc = std::max(pdc, i.frames);
    }
    const json root = {
        {"sr", sr},
        {"blockFrames", status.blockFrames},
        {"blockMs", status.blockFrames > 0 ? ms(status.blockFrames) : 0.0},
        {"cpu", status.cpu},
        {"dropouts", status.dropouts},
        {"streamFrames", status.streamFrames},
        {"streamMs", ms(status.streamFrames)},
        {"probe", std::move(probe)},
        {"effects", std::move(effects)},
        {"instruments", std::move(instruments)},
        {"pdcFrames", pdc},
        {"pdcMs", ms(pdc)},
    };
    return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace daw
