// Playback side of a clip lane: where each clip reads its source, the block render of the audio
// thread and the prefetch that pages streamed sources in ahead of it.
#include "core/timeline_edits.h"

#include "storage/sample_library.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace daw {
namespace {

std::atomic<double> gLoopCrossfadeSeconds{1.0};

// The value of an ascending point list at `t`; false outside its first..last point. Where points
// share a time the earlier one's value is taken, or the later one's with `laterOnTie`.
bool pointsValueAt(const std::vector<AutomationPoint>& points, double t, bool laterOnTie, double& value) noexcept {
    if (points.empty() || t < points.front().seconds || t > points.back().seconds) return false;
    std::size_t j = 0;
    if (laterOnTie) {
        // The last point at or before t.
        j = static_cast<std::size_t>(
                std::upper_bound(points.begin(), points.end(), t,
                                 [](double v, const AutomationPoint& p) { return v < p.seconds; }) -
                points.begin()) - 1;
        if (points[j].seconds == t || j + 1 == points.size()) {
            value = points[j].value;
            return true;
        }
        const auto& a = points[j];
        const auto& b = points[j + 1];
        value = a.value + (b.value - a.value) * (t - a.seconds) / (b.seconds - a.seconds);
        return true;
    }
    // The first point at or after t.
    j = static_cast<std::size_t>(
        std::lower_bound(points.begin(), points.end(), t,
                         [](const AutomationPoint& p, double v) { return p.seconds < v; }) -
        points.begin());
    if (points[j].seconds == t || j == 0) {
        value = points[j].value;
        return true;
    }
    const auto& a = points[j - 1];
    const auto& b = points[j];
    value = a.value + (b.value - a.value) * (t - a.seconds) / (b.seconds - a.seconds);
    return true;
}

double fadeGain(const Fade& fade, double f, bool fadeIn) noexcept {
    f = std::clamp(f, 0.0, 1.0);
    if (fade.shape != 0) return fadeIn ? std::sin(f * std::numbers::pi / 2) : std::cos(f * std::numbers::pi / 2);
    return fadeIn ? f : 1.0 - f;
}

double clipGainAt(const EngineClip& clip, double c, double u) noexcept {
    double g = clip.gain;
    double db = 0.0;
    if (pointsValueAt(clip.volumeEnvelope, c, false, db)) g *= clipGainFromDb(db);
    if (clip.fadeIn.length > 0.0 && c < clip.fadeIn.length) g *= fadeGain(clip.fadeIn, c / clip.fadeIn.length, true);
    const double left = clip.timelineStart + clip.duration - u;
    if (clip.fadeOut.length > 0.0 && left < clip.fadeOut.length)
        g *= fadeGain(clip.fadeOut, (clip.fadeOut.length - left) / clip.fadeOut.length, false);
    return g;
}

// Requests (and with `wait` waits for) the blocks holding `span` seconds of source from `position`.
bool pageIn(FloatWaveStream& stream, double rate, double position, double span, bool wait) {
    stream.countPrefetch();
    const auto total = stream.totalFrames();
    const auto from = static_cast<std::uint64_t>(std::floor(rate * position));
    if (from >= total) return true;
    const std::uint64_t to = std::min<std::uint64_t>(total, from + static_cast<std::uint64_t>(std::ceil(rate * span)) + 2);
    stream.requestAhead(from, to);  // at most 16 blocks
    return !wait || stream.waitForBlocks(from, to);
}

}  // namespace

double clipLoopCrossfadeSeconds() noexcept { return gLoopCrossfadeSeconds.load(std::memory_order_relaxed); }

void setClipLoopCrossfadeSeconds(double seconds) noexcept {
    if (!std::isfinite(seconds)) return;
    gLoopCrossfadeSeconds.store(std::clamp(seconds, 0.0, 60.0), std::memory_order_relaxed);
}

ClipSourcePosition clipSourcePosition(const EngineClip& clip, const SampleEntry& entry, double time) noexcept {
    double x = time - clip.timelineStart;
    if (!clip.loop) return {x + clip.sourceOffset, clip.sourceOffset, 0.0};
    const double length =
        (entry.sampleRate == 0 ? 0.0 : static_cast<double>(entry.frames()) / entry.sampleRate) - clip.sourceOffset;
    if (length <= 0.0) return {-1.0, 0.0, 0.0};
    const double fade = std::clamp(clipLoopCrossfadeSeconds(), 0.0, length / 2);
    // The first pass plays the whole rest of the source, later passes from the fade length on.
    if (x >= length) x = fade + std::fmod(x - length, length - fade);
    if (fade > 0.0 && x >= length - fade)
        return {x + clip.sourceOffset, x + clip.sourceOffset - (length - fade), (x - (length - fade)) / fade};
    return {x + clip.sourceOffset, clip.sourceOffset, 0.0};
}

void ClipLane::renderBlock(const EngineAudioTrack& track, const SampleLibrary& library, double blockStart,
                           std::uint32_t rate, std::int32_t channels, float* out, std::uint32_t frames) noexcept {
    if (rate == 0 || channels < 1 || out == nullptr) return;
    prefetchRange(track, library, blockStart, std::min(262144.0 / rate, 2.0), false);
    const double blockEnd = blockStart + static_cast<double>(frames) / rate;
    const float trackPan = track.pan;
    for (const EngineClip& clip : track.clips) {
        const double clipEnd = clip.timelineStart + clip.duration;
        if (clipEnd <= blockStart || clip.timelineStart >= blockEnd) continue;
        const SampleEntry* entry = library.find(clip.bufferId);
        if (entry == nullptr || entry->channels < 1) continue;
        const double sourceRate = entry->sampleRate;
        const std::uint64_t total = entry->frames();
        // Sources held in memory are read in place; streamed ones through their pages.
        const float* memory = entry->stream ? nullptr : entry->samples.data();
        const auto sourceChannels = static_cast<std::uint64_t>(entry->channels);
        const auto read = [&](std::uint64_t frame, std::int32_t q) {
            return memory != nullptr ? memory[frame * sourceChannels + static_cast<std::uint64_t>(q)] : sampleAt(*entry, frame, q);
        };
        // Without pan automation or a clip pan envelope the pan is the same for the whole block.
        const bool steadyPan = track.panAutomation.empty() && clip.panEnvelope.empty();
        double steadyGain[2] = {1.0, 1.0};
        if (steadyPan && channels == 2) {
            const double pan = std::clamp(static_cast<double>(trackPan), -1.0, 1.0);
            const double angle = (pan + 1.0) * std::numbers::pi / 4;
            steadyGain[0] = std::numbers::sqrt2 * std::cos(angle);
            steadyGain[1] = std::numbers::sqrt2 * std::sin(angle);
        }
        // The common clip away from its fades: a plain, steady copy of an in-memory source. Same
        // arithmetic as the general path below, without its per-sample look-ups.
        const bool fadeFree = (clip.fadeIn.length <= 0.0 || blockStart - clip.timelineStart >= clip.fadeIn.length) &&
                              (clip.fadeOut.length <= 0.0 || clipEnd - blockEnd >= clip.fadeOut.length);
        if (memory != nullptr && channels == 2 && steadyPan && fadeFree && !clip.loop && clip.volumeEnvelope.empty()) {
            const double g = clip.gain;
            const std::int32_t right = std::min(1, entry->channels - 1);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const double u = blockStart + static_cast<double>(i) / rate;
                if (u < clip.timelineStart || u >= clipEnd) continue;
                const double source = (u - clip.timelineStart) + clip.sourceOffset;
                if (source < 0.0) continue;
                const double exact = sourceRate * source;
                const auto k = static_cast<std::uint64_t>(std::floor(exact));
                if (k >= total) continue;
                const double fraction = exact - static_cast<double>(k);
                const float* here = memory + k * sourceChannels;
                double left = here[0], rightValue = here[right];
                if (fraction > 0.0 && k + 1 < total) {
                    left += (here[sourceChannels] - left) * fraction;
                    rightValue += (here[sourceChannels + static_cast<std::uint64_t>(right)] - rightValue) * fraction;
                }
                out[2 * static_cast<std::size_t>(i)] += static_cast<float>(g * steadyGain[0] * left);
                out[2 * static_cast<std::size_t>(i) + 1] += static_cast<float>(g * steadyGain[1] * rightValue);
            }
            continue;
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double u = blockStart + static_cast<double>(i) / rate;
            if (u < clip.timelineStart || u >= clipEnd) continue;
            const ClipSourcePosition at = clipSourcePosition(clip, *entry, u);
            if (at.source < 0.0) continue;
            const double exact = sourceRate * at.source;
            const auto k = static_cast<std::uint64_t>(std::floor(exact));
            if (k >= total) continue;
            const double fraction = exact - static_cast<double>(k);
            const double c = u - clip.timelineStart;
            const double g = clipGainAt(clip, c, u);

            double pan = trackPan;
            if (!steadyPan) {
                if (!track.panAutomation.empty()) {
                    pan = 0.0;
                    pointsValueAt(track.panAutomation, u, true, pan);
                }
                double envelopePan = 0.0;
                pointsValueAt(clip.panEnvelope, c, false, envelopePan);
                pan = std::clamp(pan + envelopePan, -1.0, 1.0);
            }

            const auto head = std::min(static_cast<std::uint64_t>(std::floor(sourceRate * at.head)), total - 1);
            for (std::int32_t j = 0; j < channels; ++j) {
                const std::int32_t q = std::min(j, entry->channels - 1);
                double value = read(k, q);
                if (fraction > 0.0 && k + 1 < total) value += (read(k + 1, q) - value) * fraction;
                if (at.weight > 0.0) value = read(head, q) * at.weight + value * (1.0 - at.weight);
                double channelGain = g;
                if (channels == 2) {
                    if (steadyPan) {
                        channelGain *= steadyGain[j];
                    } else {
                        const double angle = (pan + 1.0) * std::numbers::pi / 4;
                        channelGain *= std::numbers::sqrt2 * (j == 0 ? std::cos(angle) : std::sin(angle));
                    }
                }
                out[static_cast<std::size_t>(i) * channels + j] += static_cast<float>(channelGain * value);
            }
        }
    }
}

bool ClipLane::prefetchRange(const EngineAudioTrack& track, const SampleLibrary& library, double start,
                             double duration, bool wait) {
    const double end = start + duration;
    for (const EngineClip& clip : track.clips) {
        const SampleEntry* entry = library.find(clip.bufferId);
        if (entry == nullptr || !entry->stream || entry->sampleRate == 0) continue;
        const double from = std::max(start, clip.timelineStart);
        const double to = std::min(end, clip.timelineStart + clip.duration);
        const double rate = entry->sampleRate;
        const double step = std::min(32768.0 / rate, 0.1);
        for (double h = from; h < to; h += step) {
            const double span = std::min(step, to - h);
            const ClipSourcePosition at = clipSourcePosition(clip, *entry, h);
            if (at.source >= 0.0 && !pageIn(*entry->stream, rate, at.source, span, wait)) return false;
            if (clip.loop && at.head >= 0.0 && !pageIn(*entry->stream, rate, at.head, span, wait)) return false;
        }
    }
    return true;
}

}  // namespace daw
