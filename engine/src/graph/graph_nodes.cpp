#include "graph/graph_nodes.h"

#include "graph/engine_limits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace daw {
namespace {

constexpr double kMinDb = -70.0;
constexpr double kMaxDb = 12.0;
constexpr float kSilencePeak = 0.00031622776f;  // -70 dBFS

// Linear interpolation inside a lane of ascending points; `outside` is false when t lies
// before the first or after the last point.
template <class Point, class Getter>
double laneValueAt(const std::vector<Point>& points, double t, Getter value, bool& inside) {
    inside = false;
    if (points.empty() || t < points.front().seconds || t > points.back().seconds) return 0.0;
    inside = true;
    if (t == points.front().seconds) return value(points.front());
    if (t == points.back().seconds) return value(points.back());
    auto it = std::lower_bound(points.begin(), points.end(), t,
                               [](const Point& p, double time) { return p.seconds < time; });
    const Point& after = *it;
    const Point& before = *(it - 1);
    if (after.seconds == before.seconds) return value(after);
    const double f = (t - before.seconds) / (after.seconds - before.seconds);
    return value(before) + (value(after) - value(before)) * f;
}

struct PanFactors {
    float left;
    float right;
};

PanFactors panFactors(double p, bool linearBalance) {
    if (linearBalance)
        return {static_cast<float>(std::min(1.0, std::max(0.0, 1.0 - p))),
                static_cast<float>(std::min(1.0, std::max(0.0, 1.0 + p)))};
    const double angle = (p + 1.0) * std::numbers::pi / 4.0;
    return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

}  // namespace

void copyChannels(const ChannelView& input, const ChannelView& output, std::int32_t frames) noexcept {
    const auto n = static_cast<std::size_t>(frames);
    for (std::int32_t c = 0; c < output.count; ++c) {
        if (c < input.count)
            std::memcpy(output.channels[c], input.channels[c], sizeof(float) * n);
        else
            std::fill_n(output.channels[c], n, 0.0f);
    }
}

float dbToGain(float decibels) noexcept {
    if (decibels <= -70.0f) return 0.0f;
    return std::pow(10.0f, decibels * 0.05f);
}

void GainPanNode::bindVolumeLane(VolumeLane lane, double startSeconds, double sampleRate) {
    volumeLaneStart_.store(startSeconds, std::memory_order_relaxed);
    volumeLaneRate_.store(sampleRate, std::memory_order_relaxed);
    volumePoints_.store(lane.points, std::memory_order_release);
}

void GainPanNode::bindPanLane(PanLane lane, double startSeconds, double sampleRate) {
    panLaneStart_.store(startSeconds, std::memory_order_relaxed);
    panLaneRate_.store(sampleRate, std::memory_order_relaxed);
    trackPan_.store(lane.trackPan, std::memory_order_relaxed);
    panPoints_.store(lane.points, std::memory_order_release);
}

void GainPanNode::unbindLanes() {
    volumePoints_.store(nullptr, std::memory_order_release);
    panPoints_.store(nullptr, std::memory_order_release);
}

void GainPanNode::process(const ChannelView& input, const ChannelView& output, std::int32_t frames) {
    const float gainNow = gain.load(std::memory_order_relaxed);
    const float from = panFrom.load(std::memory_order_relaxed);
    const float to = panTo.load(std::memory_order_relaxed);
    const bool stereo = output.count == 2;
    const std::vector<PanPoint>* panPoints = panPoints_.load(std::memory_order_acquire);
    const std::vector<VolumePoint>* volumePoints = volumePoints_.load(std::memory_order_acquire);
    const bool hasPanLane = panPoints != nullptr;
    // An empty volume lane leaves the gain as it is, like no lane.
    const bool hasVolumeLane = volumePoints != nullptr && !volumePoints->empty();
    const float* trackPan = trackPan_.load(std::memory_order_relaxed);
    const double panStart = panLaneStart_.load(std::memory_order_relaxed);
    const double panRate = panLaneRate_.load(std::memory_order_relaxed);
    const double volumeStart = volumeLaneStart_.load(std::memory_order_relaxed);
    const double volumeRate = volumeLaneRate_.load(std::memory_order_relaxed);

    auto inputAt = [&](std::int32_t channel, std::int32_t i) {
        return channel < input.count ? input.channels[channel][i] : 0.0f;
    };

    // The common strip: no lanes and a steady pan. The factors are then the same for every sample.
    if (!hasPanLane && !hasVolumeLane && from == to) {
        const double p = std::clamp(static_cast<double>(from), -1.0, 1.0);
        const PanFactors f = panFactors(p, linearBalance_);
        for (std::int32_t c = 0; c < output.count; ++c) {
            const float factor = gainNow * (stereo ? (c == 0 ? f.left : f.right) : 1.0f);
            float* out = output.channels[c];
            if (c < input.count) {
                const float* in = input.channels[c];
                for (std::int32_t i = 0; i < frames; ++i) out[i] = factor * in[i];
            } else {
                std::fill_n(out, frames, 0.0f);
            }
        }
        return;
    }

    // A constant-power pan move without lanes: the angle grows by the same step every sample, so
    // cos and sin advance by a rotation instead of two library calls per sample.
    if (!hasPanLane && !hasVolumeLane && stereo && !linearBalance_ && frames > 1 && std::fabs(from) <= 1.0f &&
        std::fabs(to) <= 1.0f) {
        const double step = (static_cast<double>(to) - from) / (frames - 1) * std::numbers::pi / 4.0;
        const double stepCos = std::cos(step), stepSin = std::sin(step);
        double c = std::cos((from + 1.0) * std::numbers::pi / 4.0);
        double sn = std::sin((from + 1.0) * std::numbers::pi / 4.0);
        float* left = output.channels[0];
        float* right = output.channels[1];
        for (std::int32_t i = 0; i < frames; ++i) {
            left[i] = static_cast<float>(gainNow * c * inputAt(0, i));
            right[i] = static_cast<float>(gainNow * sn * inputAt(1, i));
            const double nc = c * stepCos - sn * stepSin;
            sn = sn * stepCos + c * stepSin;
            c = nc;
        }
        return;
    }

    // A steady pan under a volume lane: the pan factors are the same for every sample.
    const bool steadyPan = !hasPanLane && from == to;
    const PanFactors steadyFactors = panFactors(std::clamp(static_cast<double>(from), -1.0, 1.0), linearBalance_);
    for (std::int32_t i = 0; i < frames; ++i) {
        double p;
        if (hasPanLane) {
            const auto& points = *panPoints;
            if (points.empty()) {
                p = trackPan ? *trackPan : 0.0;
            } else {
                bool inside = false;
                const double t = i / panRate + panStart;
                p = laneValueAt(points, t, [](const PanPoint& pt) { return static_cast<double>(pt.value); }, inside);
                if (!inside) p = 0.0;
            }
        } else {
            p = frames > 1 ? from + (static_cast<double>(to) - from) * i / (frames - 1) : from;
        }
        p = std::clamp(p, -1.0, 1.0);

        double g = gainNow;
        if (hasVolumeLane) {
            bool inside = false;
            const double t = i / volumeRate + volumeStart;
            double db = laneValueAt(*volumePoints, t, [](const VolumePoint& pt) { return pt.decibels; }, inside);
            if (inside) {
                db = std::clamp(db, kMinDb, kMaxDb);
                g = db > kMinDb ? gainNow * std::pow(10.0, db * 0.05) : 0.0;
            }
        }

        if (stereo) {
            const PanFactors f = steadyPan ? steadyFactors : panFactors(p, linearBalance_);
            output.channels[0][i] = static_cast<float>(g * f.left * inputAt(0, i));
            output.channels[1][i] = static_cast<float>(g * f.right * inputAt(1, i));
        } else {
            for (std::int32_t c = 0; c < output.count; ++c) output.channels[c][i] = static_cast<float>(g * inputAt(c, i));
        }
    }
}

void MicInputNode::setInput(const float* const* channels, std::int32_t channelCount) noexcept {
    deviceInput_.store(channels, std::memory_order_relaxed);
    deviceInputChannels_.store(channelCount, std::memory_order_relaxed);
}

bool MicInputNode::isActive(bool, std::int32_t) { return !disabled.load(std::memory_order_relaxed); }

void MicInputNode::process(const ChannelView&, const ChannelView& output, std::int32_t frames) {
    if (dropProvider_.exchange(false, std::memory_order_acq_rel)) {
        if (!retired_) retired_ = std::move(provider_);  // moving into an empty function frees nothing
        provider_ = nullptr;
    }
    if (provider_) {
        provider_(output.channels, output.count, frames);
        return;
    }
    const float* const* in = deviceInput_.load(std::memory_order_relaxed);
    const std::int32_t inChannels = deviceInputChannels_.load(std::memory_order_relaxed);
    const float g = gain.load(std::memory_order_relaxed);
    for (std::int32_t c = 0; c < output.count; ++c) {
        float* out = output.channels[c];
        if (in && inChannels > 0) {
            const float* src = in[std::min(c, inChannels - 1)];
            for (std::int32_t i = 0; i < frames; ++i) out[i] = g * src[i];
        } else {
            std::fill_n(out, frames, 0.0f);
        }
    }
}

void OutputGainNode::process(const ChannelView& input, const ChannelView& output, std::int32_t frames) {
    const float g = gain.load(std::memory_order_relaxed);
    for (std::int32_t c = 0; c < output.count; ++c) {
        float* out = output.channels[c];
        if (c < input.count) {
            const float* in = input.channels[c];
            for (std::int32_t i = 0; i < frames; ++i) out[i] = g * in[i];
        } else {
            std::fill_n(out, frames, 0.0f);
        }
    }
}

bool FxChainNode::externallyBypassed() const {
    return bypassFlag_ && bypassFlag_->load(std::memory_order_relaxed) != 0;
}

bool FxChainNode::live() const {
    return chain_ && !chain_->bypassed() && !externallyBypassed() && chain_->slotCount() > 0;
}

void FxChainNode::prepare(double sampleRate, std::int32_t maxBlock) {
    sampleRate_ = sampleRate;
    inTail_ = false;
    samplesSinceInput_ = 0;
    silentSamples_ = 0;
    if (chain_) chain_->prepare(2, maxBlock);
}

bool FxChainNode::isActive(bool anyInputActive, std::int32_t) {
    if (!live()) {
        inTail_ = false;
        samplesSinceInput_ = 0;
        silentSamples_ = 0;
        return anyInputActive;
    }
    maxTailSamples_ = static_cast<std::uint64_t>(sampleRate_ * maxEffectTailSeconds());
    const std::uint64_t chainTail = chain_->tailSamples();
    inputWasActive_ = anyInputActive;
    if (anyInputActive) {
        inTail_ = true;
        samplesSinceInput_ = 0;
        silentSamples_ = 0;
        return true;
    }
    if (!inTail_) return false;
    if (samplesSinceInput_ >= maxTailSamples_) return false;
    if (chainTail != AudioEffectChain::kInfiniteTail && samplesSinceInput_ < std::min(chainTail, maxTailSamples_))
        return true;
    if (silentSamples_ < static_cast<std::uint64_t>(0.1 * sampleRate_)) return true;
    inTail_ = false;
    return false;
}

void FxChainNode::process(const ChannelView& input, const ChannelView& output, std::int32_t frames) {
    copyChannels(input, output, frames);
    if (chain_ && !externallyBypassed()) chain_->process(output.channels, output.count, frames);
    if (live() && !inputWasActive_) {
        const double fadeLength = std::max<double>(1.0, static_cast<double>(static_cast<std::uint64_t>(0.01 * sampleRate_)));
        for (std::int32_t k = 0; k < frames; ++k) {
            const std::uint64_t at = samplesSinceInput_ + static_cast<std::uint64_t>(k);
            const float factor = at >= maxTailSamples_
                                     ? 0.0f
                                     : static_cast<float>(std::min(1.0, static_cast<double>(maxTailSamples_ - at) / fadeLength));
            if (factor == 1.0f) continue;
            for (std::int32_t c = 0; c < output.count; ++c) output.channels[c][k] *= factor;
        }
    }
    float peak = 0.0f;
    for (std::int32_t c = 0; c < output.count; ++c)
        for (std::int32_t k = 0; k < frames; ++k) peak = std::max(peak, std::fabs(output.channels[c][k]));
    if (!inputWasActive_) {
        samplesSinceInput_ += static_cast<std::uint64_t>(frames);
        if (peak > kSilencePeak)
            silentSamples_ = 0;
        else
            silentSamples_ += static_cast<std::uint64_t>(frames);
    }
}

std::int32_t FxChainNode::latencySamples() const {
    if (!chain_ || chain_->bypassed() || externallyBypassed()) return 0;
    return std::max(0, chain_->latencySamples());
}

bool FxChainNode::runInParallel(std::int32_t) {
    return chain_ && !chain_->bypassed() && !externallyBypassed() && chain_->hasActiveLoadedSlot();
}

void MasterVoiceNode::prepare(double sampleRate, std::int32_t maxBlock) {
    if (processor_) processor_->prepare(sampleRate, maxBlock);
}

void MasterVoiceNode::process(const ChannelView& input, const ChannelView& output, std::int32_t frames) {
    copyChannels(input, output, frames);
    const bool enabled = enabledFlag_ && enabledFlag_->load(std::memory_order_relaxed) != 0;
    const bool skipped = skipFlag_ && skipFlag_->load(std::memory_order_relaxed) != 0;
    if (processor_ && enabled && !skipped) processor_->process(output.channels, output.count, frames);
}

}  // namespace daw
