#include "core/clip_playback_node.h"

#include "core/session_model.h"
#include "core/timeline_edits.h"
#include "storage/sample_library.h"

#include <algorithm>
#include <cmath>

namespace daw {

void ClipPlaybackNode::prepare(double sampleRate, std::int32_t maxBlock) {
    sampleRate_ = static_cast<std::uint32_t>(sampleRate);
    const auto frames = static_cast<std::size_t>(std::max(maxBlock, 0));
    mixScratch_.assign(2 * frames, 0.0f);
    coverage_.assign(frames, 0);
}

bool ClipPlaybackNode::clipOverlaps(double start, double duration, std::int32_t frames) const {
    const double blockEnd = playheadSeconds + static_cast<double>(frames) / sampleRate_;
    return start + duration > playheadSeconds && start < blockEnd;
}

bool ClipPlaybackNode::isActive(bool, std::int32_t frames) {
    if (directFeed != nullptr) return true;
    if (track == nullptr) return false;
    if (monitorInput) return true;
    if (!playing || !audible || buffers == nullptr || sampleRate_ == 0) return false;
    if (roomToneFill && roomTone != nullptr && roomToneFrames > 0) return true;
    for (const EngineClip& clip : track->clips)
        if (clipOverlaps(clip.timelineStart, clip.duration, frames) && buffers->find(clip.bufferId) != nullptr)
            return true;
    return false;
}

// The smallest k in 0..frames with playhead + k / rate >= t, or frames.
std::int32_t ClipPlaybackNode::firstFrameAt(double t, std::int32_t frames) const {
    const double rate = sampleRate_;
    const double estimate = std::ceil((t - playheadSeconds) * rate);
    auto k = static_cast<std::int32_t>(std::clamp(estimate, 0.0, static_cast<double>(frames)));
    const auto reaches = [&](std::int32_t f) { return playheadSeconds + f / rate >= t; };
    while (k > 0 && reaches(k - 1)) --k;
    while (k < frames && !reaches(k)) ++k;
    return k;
}

void ClipPlaybackNode::fillRoomTone(std::int32_t channels, std::int32_t frames) {
    std::fill_n(coverage_.begin(), frames, std::uint8_t{0});
    for (const EngineClip& clip : track->clips) {
        if (!clipOverlaps(clip.timelineStart, clip.duration, frames)) continue;
        const std::int32_t a = firstFrameAt(clip.timelineStart, frames);
        const std::int32_t b = firstFrameAt(clip.timelineStart + clip.duration, frames);
        if (a < b) std::fill(coverage_.begin() + a, coverage_.begin() + b, std::uint8_t{1});
    }
    const float step = 1.0f / std::max(static_cast<float>(sampleRate_) * 0.02f, 1.0f);
    const std::uint64_t xf = std::min<std::uint64_t>(sampleRate_, roomToneFrames / 2);
    const std::uint64_t loopLength = roomToneFrames - xf;
    const auto base = static_cast<std::uint64_t>(std::floor(std::max(playheadSeconds, 0.0) * sampleRate_));
    for (std::int32_t i = 0; i < frames; ++i) {
        const float target = coverage_[static_cast<std::size_t>(i)] != 0 ? 0.0f : 1.0f;
        roomToneLevel += std::clamp(target - roomToneLevel, -step, step);
        if (roomToneLevel <= 0.0001f) continue;
        const std::uint64_t index = (base + roomToneOffset + static_cast<std::uint64_t>(i)) % loopLength;
        float sample = roomTone[index];
        if (xf > 1 && index < xf) {
            const float g = static_cast<float>(index) / static_cast<float>(xf - 1);
            sample = (1.0f - g) * roomTone[loopLength + index] + g * roomTone[index];
        }
        const float value = sample * roomToneLevel;
        float* frame = mixScratch_.data() + static_cast<std::size_t>(i) * channels;
        for (std::int32_t c = 0; c < channels; ++c) frame[c] += value;
    }
}

void ClipPlaybackNode::process(const ChannelView& input, const ChannelView& output, std::int32_t frames) {
    const auto n = static_cast<std::size_t>(frames);
    if (directFeed != nullptr) {
        for (std::int32_t c = 0; c < output.count; ++c) {
            const float* feed = directFeed + std::min(c, 1);
            float* out = output.channels[c];
            for (std::size_t s = 0; s < n; ++s) out[s] = feed[2 * s];
        }
        return;
    }
    if (monitorInput) {
        for (std::int32_t c = 0; c < output.count; ++c) {
            float* out = output.channels[c];
            if (monitorSource != nullptr) {
                for (std::size_t s = 0; s < n; ++s) out[s] = monitorSource[s] * monitorGain;
            } else if (c < input.count) {
                std::copy_n(input.channels[c], n, out);
            } else {
                std::fill_n(out, n, 0.0f);
            }
        }
        return;
    }
    for (std::int32_t c = 0; c < output.count; ++c) std::fill_n(output.channels[c], n, 0.0f);
    const std::int32_t channels = output.count;
    if (!playing || !audible || track == nullptr || buffers == nullptr || channels <= 0) return;
    const std::size_t used = static_cast<std::size_t>(channels) * n;
    if (mixScratch_.size() < used) return;
    std::fill_n(mixScratch_.begin(), used, 0.0f);
    ClipLane::renderBlock(*track, *buffers, playheadSeconds, sampleRate_, channels, mixScratch_.data(),
                          static_cast<std::uint32_t>(frames));
    if (roomToneFill && roomTone != nullptr && roomToneFrames > 0 && coverage_.size() >= n)
        fillRoomTone(channels, frames);
    for (std::int32_t c = 0; c < channels; ++c) {
        float* out = output.channels[c];
        for (std::size_t s = 0; s < n; ++s) out[s] += mixScratch_[s * static_cast<std::size_t>(channels) + c];
    }
}

}  // namespace daw
