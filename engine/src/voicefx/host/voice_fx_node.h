#pragma once
// The audio graph node that runs the voice effects on one track's live signal: it mixes the
// input to mono, analyses it, renders the effects engine, runs the layer inserts and the spatial
// stage, limits the result and crossfades between the processed and the dry signal when the
// effects are switched on or off. It measures its own load and lowers the engine's quality while
// the load stays high. Control threads change it through setters that queue into the engine.

#include "dsp/voice_analyser.h"
#include "graph/audio_node.h"
#include "voicefx/engine/analysis_feed.h"
#include "voicefx/engine/json_value.h"
#include "voicefx/engine/voice_fx_engine.h"
#include "voicefx/host/layer_inserts.h"
#include "voicefx/spatial/spatial_stage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm::voicefx::host {

// The soft limiter of the node's wet paths: unity up to 0.7, then a tanh knee towards -1 dBFS.
float limitSample(float x);

class VoiceFxNode : public daw::AudioNode {
public:
    static constexpr int kMeters = 31;
    static constexpr int kMacros = 6;

    VoiceFxNode();
    ~VoiceFxNode() override;

    void prepare(double sampleRate, std::int32_t maxBlock) override;
    void process(const daw::ChannelView& input, const daw::ChannelView& output, std::int32_t frames) override;
    bool isActive(bool anyInputActive, std::int32_t frames) override;
    bool isHeavy() const override { return true; }

    // The block processing, also run by the after node when the node sits after the effect chain.
    void processBlock(const daw::ChannelView& input, const daw::ChannelView& output, std::int32_t frames);
    // The active test without the after-mode step.
    bool processingActive(bool anyInputActive) const;

    // --- control side ---
    bool setParam(int index, float value);
    void setMacro(int macro, float value);
    bool setLayerParam(int layer, int which, float value);
    bool layerMeters(int layer, float& azimuth, float& elevation, float& distance);
    void setQualityMode(int mode);
    void setFreezeHold(bool on);
    // Reads a preset's "spatial" object: queues its scene-wide parameters and publishes its scene.
    bool loadSpatialScene(const engine::JsonValue& spatial);
    // The same for a caller that holds the node mutex (a preset load).
    bool loadSpatialSceneLocked(const engine::JsonValue& spatial);
    std::string stateCopy();
    std::string sourceReport() const;
    // Zero-fills count values, then the engine's features and the node's own meters.
    void meters(float* out, int count) const;
    // Steady seconds for the load measurement; only while no block runs.
    void setLoadClock(std::function<double()> clock) { clock_ = std::move(clock); }

    // Audio thread: the per-block spatial step; returns the grain objects in use.
    int spatialStep(int frames, bool headTracking);

    // Fields the engine core writes.
    std::atomic<std::uint8_t> enabled{0};
    std::atomic<std::uint8_t> afterMode{0};
    std::atomic<std::uint8_t> adaptiveQuality{1};
    std::atomic<std::int32_t> baseQuality{0};
    const std::atomic<bool>* suspendFlag = nullptr;  // set once before the graph runs
    std::atomic<std::uint8_t> presetLoaded{0};

    // Observers.
    std::atomic<float> loadShown{0.0f};
    std::atomic<std::int32_t> qualityShown{0};
    float fade() const { return fade_.load(std::memory_order_relaxed); }
    int currentQuality() const { return currentQuality_.load(std::memory_order_relaxed); }
    const std::array<float, engine::EngineParams::kCount>& paramMirror() const { return paramMirror_; }
    const std::array<float, kMacros>& macroMirror() const { return macroMirror_; }
    std::int32_t maxBlock() const { return maxBlock_; }

    spatial::SpatialStage& stage() { return *stage_; }
    engine::VoiceFxEngine& engine() { return *engine_; }
    VoiceAnalyser& analyzer() { return analyzer_; }
    LayerInserts inserts;

private:
    bool fadeTargetOn() const;
    void publishLayerMove(int layer, int which, float value);

    std::unique_ptr<spatial::SpatialStage> stage_;
    std::unique_ptr<engine::VoiceFxEngine> engine_;
    VoiceAnalyser analyzer_;
    AnalysisFeed feed_;
    mutable std::mutex mutex_;
    std::string presetText_;
    std::string sourceReport_ = "[]";
    std::atomic<std::uint8_t> freezeHold_{0};
    std::array<float, engine::EngineParams::kCount> paramMirror_{};
    std::array<float, 4> freezeSaved_{};
    std::array<float, kMacros> macroMirror_{};
    spatial::SpatialScene controlScene_;  // the newest scene published (control side)
    std::function<double()> clock_;

    double sampleRate_ = 48000.0;
    std::int32_t maxBlock_ = 0;
    std::vector<float> mono_, left_, right_;
    std::atomic<float> fade_{0.0f};
    float fadeStep_ = 50.0f / 48000.0f;
    float load_ = 0.0f;
    std::int32_t overloadBlocks_ = 0;
    std::int64_t samplesSinceQualityChange_ = 0;
    std::atomic<std::int32_t> currentQuality_{0};
    // Where the motions put the layer objects at the last spatial step (azimuth, elevation,
    // distance per layer), for the control side's meters.
    std::array<std::atomic<float>, 3 * spatial::SpatialScene::kLayers> layerPlaces_{};
    void storeLayerPlaces();
};

// Placed after the track's effect chain: runs the node's block processing here when the node is
// in after mode, and passes its input through otherwise.
class VoiceFxAfterNode : public daw::AudioNode {
public:
    explicit VoiceFxAfterNode(VoiceFxNode* node) : node_(node) {}
    void process(const daw::ChannelView& input, const daw::ChannelView& output, std::int32_t frames) override;
    bool isActive(bool anyInputActive, std::int32_t frames) override;

private:
    VoiceFxNode* node_;
};

}  // namespace qm::voicefx::host
