#pragma once
// The graph node that clicks the beat, with accents, subdivisions and a count-in before a target
// time. The engine core writes the settings and the transport between blocks (atomics, because the
// audio thread reads them); tempo maps are published lock-free with setTempoMap.

#include "graph/audio_node.h"
#include "graph/beat_grid.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace daw {

struct MetronomeSettings {
    bool enabled = false;
    bool accent = true;
    bool onlyWhenRecording = false;
    float volume = 0.7f;       // 0..1
    std::int32_t countInBars = 0;  // 0..8
    std::int32_t subdivision = 1;  // 1..4
};

// Volume to 0..1 (NaN gives 0), count-in bars to 0..8, subdivision to 1..4.
MetronomeSettings clampMetronomeSettings(MetronomeSettings s);

class MetronomeNode : public AudioNode {
public:
    static constexpr std::size_t kMaxEvents = 256;

    // Both are required: the map used until one is published, and the click sounds.
    MetronomeNode(std::unique_ptr<TempoGrid> builtInMap, std::unique_ptr<ClickBank> clicks);
    ~MetronomeNode() override;

    void prepare(double sampleRate, std::int32_t maxBlock) override;
    void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) override;
    bool isActive(bool anyInputActive, std::int32_t frames) override;

    // Control side.
    void applySettings(const MetronomeSettings& settings);
    MetronomeSettings settings() const;
    void setTempoMap(const TempoGrid& map);
    void startCountIn(double targetSeconds);
    void cancelCountIn();
    void setTransport(double positionSeconds, bool playing, bool recording);

    // Readable from any thread.
    bool countInRunning() const { return countInRunning_.load(std::memory_order_acquire); }
    std::int64_t countInRemaining() const { return countInRemaining_.load(std::memory_order_acquire); }
    std::size_t publishedMapCount() const;

private:
    const TempoGrid& adoptPublishedMap() noexcept;
    void demoteAccents(std::size_t count) noexcept;

    std::unique_ptr<ClickBank> clicks_;
    std::unique_ptr<TempoGrid> builtInMap_;
    std::array<BeatEvent, kMaxEvents> events_{};
    double sampleRate_ = 48000.0;
    std::int32_t maxBlockSize_ = 1024;
    std::int32_t tailSamples_ = 0;

    std::atomic<bool> enabled_{false};
    std::atomic<bool> accent_{true};
    std::atomic<bool> onlyWhenRecording_{false};
    std::atomic<float> volume_{0.7f};
    std::atomic<std::int32_t> countInBars_{0};
    std::atomic<std::int32_t> subdivision_{1};

    const TempoGrid* currentMap_ = nullptr;
    std::atomic<TempoGrid*> pendingMap_{nullptr};
    std::atomic<TempoGrid*> inUseMap_{nullptr};
    mutable std::mutex mapLock_;
    std::vector<std::unique_ptr<TempoGrid>> publishedMaps_;

    std::atomic<double> positionSeconds_{0.0};
    std::atomic<bool> playing_{false};
    std::atomic<bool> recording_{false};
    bool wasRunning_ = false;
    std::int64_t lastBlockStart_ = 0;
    std::int32_t lastBlockFrames_ = 0;

    std::atomic<bool> countInRequested_{false};
    std::atomic<bool> countInCancelRequested_{false};
    std::atomic<bool> countInRunning_{false};
    std::atomic<double> countInTargetSeconds_{0.0};
    std::atomic<std::int64_t> countInRemaining_{0};
    std::int64_t countInPosition_ = 0;
    std::int64_t countInEnd_ = 0;
    std::int64_t countInTargetTick_ = 0;
    std::int32_t countInBarsUsed_ = 0;
};

}  // namespace daw
