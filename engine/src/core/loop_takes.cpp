#include "core/daw_engine.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace daw {

namespace {

constexpr double kMinimumPiece = 0.05;
constexpr double kCutFade = 0.005;

// The envelope's value at t: linear between points, the first value before them, the last after.
float envelopeAt(const std::vector<AutomationPoint>& points, double t) {
    if (t <= points.front().seconds) return points.front().value;
    if (t >= points.back().seconds) return points.back().value;
    const auto next = std::upper_bound(points.begin(), points.end(), t,
                                       [](double v, const AutomationPoint& p) { return v < p.seconds; });
    const auto& b = *next;
    const auto& a = *(next - 1);
    if (b.seconds <= a.seconds) return b.value;
    return static_cast<float>(a.value + (b.value - a.value) * (t - a.seconds) / (b.seconds - a.seconds));
}

std::vector<AutomationPoint> sliceEnvelope(const std::vector<AutomationPoint>& points, double from, double length) {
    if (points.empty()) return {};
    std::vector<AutomationPoint> out;
    out.push_back({0.0, envelopeAt(points, from)});
    for (const auto& p : points)
        if (p.seconds > from && p.seconds < from + length) out.push_back({p.seconds - from, p.value});
    out.push_back({length, envelopeAt(points, from + length)});
    return out;
}

}  // namespace

bool EngineClip::sliceTo(double windowStart, double windowEnd, EngineClip& out) const {
    const EngineClip& clip = *this;
    const double s = std::max(clip.timelineStart, windowStart);
    const double e = std::min(clip.timelineStart + clip.duration, windowEnd);
    const double length = e - s;
    if (!(length >= kMinimumPiece)) return false;
    const double cut = s - clip.timelineStart;
    out = clip;
    out.timelineStart = s;
    out.duration = length;
    out.sourceOffset = clip.sourceOffset + cut;
    out.volumeEnvelope = sliceEnvelope(clip.volumeEnvelope, cut, length);
    out.panEnvelope = sliceEnvelope(clip.panEnvelope, cut, length);
    if (cut > 1e-9) out.fadeIn.length = std::min(length / 2, kCutFade);
    if (e < clip.timelineStart + clip.duration - 1e-9) out.fadeOut.length = std::min(length / 2, kCutFade);
    return true;
}

void DawEngine::splitLoopTakes(TakeList& takes, const std::vector<EngineClip>& clips, const TakeSplitSettings& settings) {
    takes = TakeList{};
    std::vector<EngineClip> punched;
    if (settings.punchOut > settings.punchIn) {
        for (const auto& clip : clips) {
            EngineClip piece;
            if (clip.sliceTo(settings.punchIn, settings.punchOut, piece)) punched.push_back(std::move(piece));
        }
    } else {
        punched = clips;
    }

    const double loopLength = settings.loopEnd - settings.loopStart;
    if (!settings.loop || !(loopLength > 0.0)) {
        for (auto& clip : punched) takes.entries.push_back({std::move(clip), -1, 1.0f});
    } else {
        for (const auto& clip : punched) {
            const auto first = std::max<std::int64_t>(
                0, static_cast<std::int64_t>(std::floor((clip.timelineStart - settings.loopStart) / loopLength)));
            const auto last = static_cast<std::int64_t>(
                std::floor((clip.timelineStart + clip.duration - settings.loopStart - 1e-9) / loopLength));
            for (std::int64_t i = first; i <= last; ++i) {
                EngineClip piece;
                const double from = settings.loopStart + static_cast<double>(i) * loopLength;
                if (!clip.sliceTo(from, from + loopLength, piece)) continue;
                piece.timelineStart -= static_cast<double>(i) * loopLength;
                takes.entries.push_back({std::move(piece), static_cast<std::int32_t>(i), 1.0f});
                takes.cycles = std::max(takes.cycles, static_cast<std::int32_t>(i + 1));
            }
        }
        std::map<std::int32_t, double> covered;
        for (const auto& entry : takes.entries) covered[entry.cycle] += entry.clip.duration;
        std::int32_t chosen = -1;
        for (const auto& [cycle, total] : covered)
            if (total >= loopLength / 2) chosen = cycle;
        if (chosen < 0 && !covered.empty()) chosen = covered.rbegin()->first;
        if (settings.keepAllCycles) {
            for (auto& entry : takes.entries) entry.weight = entry.cycle == chosen ? 1.0f : 0.0f;
        } else if (!settings.keepUnchosenCycles) {
            std::erase_if(takes.entries, [&](const TakeEntry& entry) { return entry.cycle != chosen; });
        }
    }

    if (takes.entries.empty()) return;
    takes.spanStart = takes.entries.front().clip.timelineStart;
    takes.spanEnd = takes.spanStart;
    for (const auto& entry : takes.entries) {
        takes.spanStart = std::min(takes.spanStart, entry.clip.timelineStart);
        takes.spanEnd = std::max(takes.spanEnd, entry.clip.timelineStart + entry.clip.duration);
    }
}

}  // namespace daw
