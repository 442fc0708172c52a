#pragma once
// The graph's own strip nodes: gain and pan, microphone input, output gain, effect chain with its
// tail, and the master voice strip. Parameters the engine core writes between blocks are atomics,
// because the audio thread reads them while other threads may write.

#include "graph/audio_node.h"
#include "graph/effect_chain.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace daw {

// Output channel c copies input channel c for the frames; further output channels are zeroed.
void copyChannels(const ChannelView& input, const ChannelView& output, std::int32_t frames) noexcept;

// 0 at -70 dB or below, else 10^(dB / 20).
float dbToGain(float decibels) noexcept;

struct VolumePoint {
    double seconds = 0.0;
    double decibels = 0.0;
};
struct PanPoint {
    double seconds = 0.0;
    float value = 0.0f;
};

// An automation lane the strip follows; the engine core keeps it unchanged while a block runs.
struct VolumeLane {
    const std::vector<VolumePoint>* points = nullptr;
};
struct PanLane {
    const std::vector<PanPoint>* points = nullptr;
    const float* trackPan = nullptr;  // used when the lane has no points
};

class GainPanNode : public AudioNode {
public:
    explicit GainPanNode(bool linearBalance) : linearBalance_(linearBalance) {}

    void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) override;

    bool linearBalance() const { return linearBalance_; }
    // Binding or unbinding a lane (and moving its start time) lands at the next block. The points
    // must stay unchanged while a block runs.
    void bindVolumeLane(VolumeLane lane, double startSeconds, double sampleRate);
    void bindPanLane(PanLane lane, double startSeconds, double sampleRate);
    void unbindLanes();

    std::atomic<float> gain{1.0f};
    std::atomic<float> panFrom{0.0f};
    std::atomic<float> panTo{0.0f};

private:
    bool linearBalance_;
    std::atomic<const std::vector<VolumePoint>*> volumePoints_{nullptr};
    std::atomic<double> volumeLaneStart_{0.0};
    std::atomic<double> volumeLaneRate_{48000.0};
    std::atomic<const std::vector<PanPoint>*> panPoints_{nullptr};
    std::atomic<const float*> trackPan_{nullptr};
    std::atomic<double> panLaneStart_{0.0};
    std::atomic<double> panLaneRate_{48000.0};
};

class MicInputNode : public AudioNode {
public:
    using Provider = std::function<void(float* const* channels, std::int32_t channelCount, std::int32_t frames)>;

    void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) override;
    bool isActive(bool anyInputActive, std::int32_t frames) override;

    // Audio thread, at the start of every block: the device's input channels.
    void setInput(const float* const* channels, std::int32_t channelCount) noexcept;
    // Only while no block runs; also frees a provider the audio thread dropped.
    void setProvider(Provider provider) {
        retired_ = nullptr;
        provider_ = std::move(provider);
    }
    // From any thread while audio runs: the provider is dropped at the next block.
    void requestDropProvider() noexcept { dropProvider_.store(true, std::memory_order_release); }
    bool hasProvider() const { return static_cast<bool>(provider_); }

    std::atomic<float> gain{1.0f};
    std::atomic<bool> disabled{false};

private:
    std::atomic<const float* const*> deviceInput_{nullptr};
    std::atomic<std::int32_t> deviceInputChannels_{0};
    Provider provider_;
    Provider retired_;  // a dropped provider, parked so the audio thread frees nothing
    std::atomic<bool> dropProvider_{false};
};

class OutputGainNode : public AudioNode {
public:
    void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) override;
    std::atomic<float> gain{1.0f};
};

class FxChainNode : public AudioNode {
public:
    // `bypassFlag` is an outside switch read on the audio thread; either pointer may be null.
    explicit FxChainNode(AudioEffectChain* chain = nullptr, const std::atomic<std::uint8_t>* bypassFlag = nullptr)
        : chain_(chain), bypassFlag_(bypassFlag) {}

    void prepare(double sampleRate, std::int32_t maxBlock) override;
    void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) override;
    bool isActive(bool anyInputActive, std::int32_t frames) override;
    std::int32_t latencySamples() const override;
    bool isHeavy() const override { return true; }
    bool runInParallel(std::int32_t nodeId) override;

    // Between blocks, on the thread that runs the graph: runs another chain; a change starts the
    // tail tracking afresh.
    void setChain(AudioEffectChain* chain) noexcept {
        if (chain == chain_) return;
        chain_ = chain;
        inTail_ = false;
        inputWasActive_ = false;
        samplesSinceInput_ = 0;
        silentSamples_ = 0;
    }
    AudioEffectChain* chain() const { return chain_; }

    bool inTail() const { return inTail_; }
    std::uint64_t samplesSinceInput() const { return samplesSinceInput_; }

private:
    bool externallyBypassed() const;
    bool live() const;

    AudioEffectChain* chain_;
    const std::atomic<std::uint8_t>* bypassFlag_;
    bool inTail_ = false;
    bool inputWasActive_ = false;
    std::uint64_t samplesSinceInput_ = 0;
    std::uint64_t silentSamples_ = 0;
    double sampleRate_ = 48000.0;
    std::uint64_t maxTailSamples_ = 240000;
};

class MasterVoiceNode : public AudioNode {
public:
    MasterVoiceNode(std::unique_ptr<VoiceStripProcessor> processor, const std::atomic<std::uint8_t>* enabledFlag,
                    const std::atomic<std::uint8_t>* skipFlag)
        : processor_(std::move(processor)), enabledFlag_(enabledFlag), skipFlag_(skipFlag) {}

    void prepare(double sampleRate, std::int32_t maxBlock) override;
    void process(const ChannelView& input, const ChannelView& output, std::int32_t frames) override;
    bool isHeavy() const override { return true; }

    VoiceStripProcessor* processor() const { return processor_.get(); }

private:
    std::unique_ptr<VoiceStripProcessor> processor_;
    const std::atomic<std::uint8_t>* enabledFlag_;
    const std::atomic<std::uint8_t>* skipFlag_;
};

}  // namespace daw
