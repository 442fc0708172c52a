#include "core/timeline_edits.h"

#include <algorithm>
#include <cmath>

namespace daw {

namespace {

constexpr double kJoinTolerance = 1e-6;
constexpr double kMinClipLength = 0.001;

bool byStart(const EngineClip& a, const EngineClip& b) { return a.timelineStart < b.timelineStart; }

void sortByStart(std::vector<EngineClip>& clips) { std::stable_sort(clips.begin(), clips.end(), byStart); }

template <class Points>
void sortByTime(Points& points) {
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
}

EngineClip* findClip(std::vector<EngineClip>& clips, std::uint64_t id) {
    for (auto& c : clips)
        if (c.id == id) return &c;
    return nullptr;
}

// The value of the point closest to `t` among those `eligible` accepts; the first one in list
// order wins a tie. False when none is eligible.
template <class Pred>
bool closestValue(const std::vector<AutomationPoint>& points, double t, Pred eligible, float& value) {
    bool found = false;
    double best = 0.0;
    for (const auto& p : points) {
        if (!eligible(p)) continue;
        const double d = std::fabs(p.seconds - t);
        if (!found || d < best) {
            found = true;
            best = d;
            value = p.value;
        }
    }
    return found;
}

// Envelope points of a clip that is merged into the one before it.
void appendJoined(std::vector<AutomationPoint>& into, const std::vector<AutomationPoint>& from, double offset) {
    if (!into.empty() && std::fabs(into.back().seconds - offset) <= kJoinTolerance) into.pop_back();
    bool first = true;
    for (const auto& p : from) {
        const bool skip = first && std::fabs(p.seconds) <= kJoinTolerance;
        first = false;
        if (skip) continue;
        into.push_back(AutomationPoint{p.seconds + offset, p.value});
    }
}

template <class Points, class Value>
bool setPoint(Points& points, std::uint32_t index, double time, Value value) {
    if (index == kAppendPoint || index >= points.size()) {
        points.push_back({time, value});
    } else {
        points[index] = {time, value};
    }
    sortByTime(points);
    return true;
}

}  // namespace

bool ClipLane::splitAt(std::vector<EngineClip>& clips, double time, std::uint64_t& nextClipId) {
    for (std::size_t i = 0; i < clips.size(); ++i) {
        EngineClip& cut = clips[i];
        if (!(cut.timelineStart < time && time < cut.timelineStart + cut.duration)) continue;
        const double at = time - cut.timelineStart;
        EngineClip right = cut;
        right.id = nextClipId++;
        right.timelineStart = time;
        right.sourceOffset = cut.sourceOffset + at;
        right.duration = cut.duration - at;
        right.fadeIn = Fade{0.0, 1};
        std::vector<AutomationPoint> left;
        splitEnvelope(cut.volumeEnvelope, cut.duration, at, left, right.volumeEnvelope);
        cut.volumeEnvelope = std::move(left);
        left.clear();
        splitEnvelope(cut.panEnvelope, cut.duration, at, left, right.panEnvelope);
        cut.panEnvelope = std::move(left);
        cut.duration = at;
        cut.fadeOut = Fade{0.0, 1};
        clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(right));
        return true;
    }
    return false;
}

bool ClipLane::joinAt(std::vector<EngineClip>& clips, double time) {
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const EngineClip& later = clips[i];
        if (std::fabs(later.timelineStart - time) > kJoinTolerance) continue;
        for (std::size_t j = 0; j < clips.size(); ++j) {
            if (j == i) continue;
            EngineClip& earlier = clips[j];
            if (earlier.bufferId != later.bufferId) continue;
            if (std::fabs(earlier.timelineStart + earlier.duration - later.timelineStart) > kJoinTolerance) continue;
            if (std::fabs(earlier.sourceOffset + earlier.duration - later.sourceOffset) > kJoinTolerance) continue;
            appendJoined(earlier.volumeEnvelope, later.volumeEnvelope, earlier.duration);
            appendJoined(earlier.panEnvelope, later.panEnvelope, earlier.duration);
            earlier.duration += later.duration;
            earlier.fadeOut = later.fadeOut;
            clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

void ClipLane::deleteRange(std::vector<EngineClip>& clips, double s0, double s1, bool ripple,
                           std::uint64_t& nextClipId) {
    if (!(s0 < s1)) return;
    std::vector<EngineClip> out;
    out.reserve(clips.size() + 1);
    for (auto& clip : clips) {
        const double s = clip.timelineStart;
        const double e = s + clip.duration;
        if (e <= s0 || s >= s1) {
            out.push_back(std::move(clip));
        } else if (s >= s0 && e <= s1) {
            // dropped
        } else if (s >= s0) {
            clip.timelineStart = s1;
            clip.sourceOffset += s1 - s;
            clip.duration = e - s1;
            clip.fadeIn = Fade{};
            out.push_back(std::move(clip));
        } else if (e > s1) {
            EngineClip right = clip;
            right.id = nextClipId++;
            right.timelineStart = s1;
            right.sourceOffset += s1 - s;
            right.duration = e - s1;
            right.fadeIn = Fade{};
            clip.duration = s0 - s;
            clip.fadeOut = Fade{};
            out.push_back(std::move(clip));
            out.push_back(std::move(right));
        } else {
            clip.duration = s0 - s;
            clip.fadeOut = Fade{};
            out.push_back(std::move(clip));
        }
    }
    if (ripple)
        for (auto& clip : out)
            if (clip.timelineStart >= s1) clip.timelineStart -= s1 - s0;
    clips = std::move(out);
}

bool ClipLane::removeClip(std::vector<EngineClip>& clips, std::uint64_t clipId) {
    for (auto it = clips.begin(); it != clips.end(); ++it) {
        if (it->id == clipId) {
            clips.erase(it);
            return true;
        }
    }
    return false;
}

bool ClipLane::slip(std::vector<EngineClip>& clips, std::uint64_t clipId, double delta, double sourceDuration) {
    EngineClip* clip = findClip(clips, clipId);
    if (clip == nullptr) return false;
    clip->sourceOffset = std::clamp(clip->sourceOffset + delta, 0.0, std::max(0.0, sourceDuration - clip->duration));
    return true;
}

bool ClipLane::nudge(std::vector<EngineClip>& clips, std::uint64_t clipId, double delta) {
    EngineClip* clip = findClip(clips, clipId);
    if (clip == nullptr) return false;
    clip->timelineStart = std::max(0.0, clip->timelineStart + delta);
    return true;
}

bool ClipLane::trimStart(std::vector<EngineClip>& clips, std::uint64_t clipId, double delta) {
    EngineClip* clip = findClip(clips, clipId);
    if (clip == nullptr) return false;
    const double c = std::clamp(delta, -clip->sourceOffset, clip->duration - kMinClipLength);
    clip->timelineStart += c;
    clip->sourceOffset += c;
    clip->duration -= c;
    return true;
}

bool ClipLane::trimEnd(std::vector<EngineClip>& clips, std::uint64_t clipId, double delta) {
    EngineClip* clip = findClip(clips, clipId);
    if (clip == nullptr) return false;
    clip->duration = std::max(kMinClipLength, clip->duration + delta);
    return true;
}

void ClipLane::insertGap(std::vector<EngineClip>& clips, double time, double length, std::uint64_t& nextClipId) {
    if (!(length > 0.0)) return;
    splitAt(clips, time, nextClipId);
    for (auto& c : clips)
        if (c.timelineStart >= time) c.timelineStart += length;
}

void splitEnvelope(const std::vector<AutomationPoint>& points, double clipLength, double splitTime,
                   std::vector<AutomationPoint>& left, std::vector<AutomationPoint>& right) {
    left.clear();
    right.clear();
    std::vector<AutomationPoint> inside;
    inside.reserve(points.size());
    for (const auto& p : points)
        if (p.seconds >= 0.0 && p.seconds <= clipLength) inside.push_back(p);
    if (inside.empty()) return;
    const auto any = [](const AutomationPoint&) { return true; };
    float leftValue = 0.0f;
    if (!closestValue(inside, splitTime, [&](const AutomationPoint& p) { return p.seconds <= splitTime; }, leftValue))
        closestValue(inside, splitTime, any, leftValue);
    float rightValue = 0.0f;
    if (!closestValue(inside, splitTime, [&](const AutomationPoint& p) { return p.seconds >= splitTime; }, rightValue))
        closestValue(inside, splitTime, any, rightValue);
    for (const auto& p : inside)
        if (p.seconds < splitTime) left.push_back(p);
    left.push_back(AutomationPoint{splitTime, leftValue});
    right.push_back(AutomationPoint{0.0, rightValue});
    for (const auto& p : inside)
        if (p.seconds > splitTime) right.push_back(AutomationPoint{p.seconds - splitTime, p.value});
}

float clipGainFromDb(double decibels) {
    const double db = std::clamp(decibels, -70.0, 12.0);
    return db > -70.0 ? static_cast<float>(std::pow(10.0, db / 20.0)) : 0.0f;
}

bool applyEditToClips(std::vector<EngineClip>& clips, const TimelineEdit& edit, std::uint64_t& nextClipId) {
    if (!std::isfinite(edit.time) || !std::isfinite(edit.value)) return false;
    using T = TimelineEditType;
    double change = edit.time;
    EngineClip* clip = nullptr;
    switch (edit.type) {
        case T::SlipClip:
        case T::MoveClip:
        case T::TrimClipLeft:
        case T::TrimClipRight:
        case T::ToggleClipLoop:
        case T::SetClipGain:
        case T::SetClipFade:
        case T::SetClipVolumePoint:
        case T::RemoveClipVolumePoint:
        case T::SetClipPanPoint:
        case T::RemoveClipPanPoint:
            clip = findClip(clips, edit.clipId);
            if (clip == nullptr) return false;
            break;
        default:
            break;
    }
    if (edit.absolute != 0 && clip != nullptr) {
        switch (edit.type) {
            case T::SlipClip: change -= clip->sourceOffset; break;
            case T::MoveClip:
            case T::TrimClipLeft: change -= clip->timelineStart; break;
            case T::TrimClipRight: change -= clip->duration; break;
            default: break;
        }
    }

    switch (edit.type) {
        case T::SplitAt: return ClipLane::splitAt(clips, edit.time, nextClipId);
        case T::JoinAt: return ClipLane::joinAt(clips, edit.time);
        case T::SlipClip: return ClipLane::slip(clips, clip->id, change, edit.value);
        case T::MoveClip:
            ClipLane::nudge(clips, clip->id, change);
            sortByStart(clips);
            return true;
        case T::TrimClipLeft:
            ClipLane::trimStart(clips, clip->id, change);
            sortByStart(clips);
            return true;
        case T::TrimClipRight: return ClipLane::trimEnd(clips, clip->id, change);
        case T::ToggleClipLoop:
            clip->loop = !clip->loop;
            return true;
        case T::DeleteTimeRange:
            if (!(edit.time < edit.value)) return false;
            ClipLane::deleteRange(clips, edit.time, edit.value, edit.flag != 0, nextClipId);
            return true;
        case T::DeleteClip: return ClipLane::removeClip(clips, edit.clipId);
        case T::InsertClip: {
            if (!(edit.value > 0.0)) return false;
            EngineClip c;
            c.id = nextClipId++;
            c.bufferId = edit.index;
            c.sourcePath = edit.sourcePath;
            c.timelineStart = std::max(0.0, edit.time);
            c.duration = edit.value;
            c.sourceOffset = edit.sourceOffset;
            c.gain = edit.gain;
            c.fadeIn = edit.fadeIn;
            c.fadeOut = edit.fadeOut;
            c.volumeEnvelope = edit.volumePoints;
            c.panEnvelope = edit.panPoints;
            c.words = edit.words;
            c.buffer = edit.buffer;
            c.loop = false;
            clips.push_back(std::move(c));
            sortByStart(clips);
            return true;
        }
        case T::RippleInsert: {
            if (!(edit.value > 0.0)) return false;
            ClipLane::insertGap(clips, edit.time, edit.value, nextClipId);
            return true;
        }
        case T::SetClipGain: clip->gain = clipGainFromDb(edit.time); return true;
        case T::SetClipFade: {
            const Fade fade{std::clamp(edit.time, 0.0, clip->duration), 1};
            if (edit.flag != 0) clip->fadeIn = fade;
            else clip->fadeOut = fade;
            return true;
        }
        case T::CrossfadeClips: {
            EngineClip* a = findClip(clips, edit.clipId);
            EngineClip* b = findClip(clips, edit.otherClipId);
            if (a == nullptr || b == nullptr) return false;
            EngineClip* earlier = b->timelineStart < a->timelineStart ? b : a;
            EngineClip* later = earlier == a ? b : a;
            const double overlap = std::max(0.0, edit.time);
            earlier->fadeOut = Fade{std::min(earlier->duration, overlap), 1};
            later->fadeIn = Fade{std::min(later->duration, overlap), 1};
            return true;
        }
        case T::SetClipVolumePoint: {
            const double t = std::clamp(edit.time, 0.0, clip->duration);
            const auto v = static_cast<float>(std::clamp(edit.value, -70.0, 12.0));
            return setPoint(clip->volumeEnvelope, edit.index, t, v);
        }
        case T::SetClipPanPoint: {
            const double t = std::clamp(edit.time, 0.0, clip->duration);
            const float v = std::clamp(static_cast<float>(edit.value), -1.0f, 1.0f);
            return setPoint(clip->panEnvelope, edit.index, t, v);
        }
        case T::RemoveClipVolumePoint:
        case T::RemoveClipPanPoint: {
            auto& points = edit.type == T::RemoveClipVolumePoint ? clip->volumeEnvelope : clip->panEnvelope;
            if (edit.index >= points.size()) return false;
            points.erase(points.begin() + edit.index);
            return true;
        }
        case T::ClearClipPanEnvelopes: {
            bool changed = false;
            for (auto& c : clips) {
                changed = changed || !c.panEnvelope.empty();
                c.panEnvelope.clear();
            }
            return changed;
        }
        case T::MoveClipToTrack:
        default: return false;
    }
}

namespace {

template <class Points, class Value>
bool editPoints(Points& points, const AutomationEdit& edit, Value value) {
    switch (edit.op) {
        case AutomationEdit::SetPoint: return setPoint(points, edit.pointIndex, edit.time, value);
        case AutomationEdit::RemovePoint:
            if (edit.pointIndex >= points.size()) return false;
            points.erase(points.begin() + edit.pointIndex);
            return true;
        case AutomationEdit::Clear: points.clear(); return true;
        default: return false;
    }
}

}  // namespace

bool applyAutomationEdit(std::vector<AutomationPoint>& points, const AutomationEdit& edit) {
    return editPoints(points, edit, static_cast<float>(edit.value));
}

bool applyAutomationEdit(std::vector<VolumePoint>& points, const AutomationEdit& edit) {
    return editPoints(points, edit, edit.value);
}

}  // namespace daw
