#include "ambient/track_player.h"

#include "ambient/tables.h"

#include <algorithm>
#include <cmath>

namespace qm_ambient {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

ambient::Event controlEvent(std::uint8_t type, float value, double time) {
    ambient::Event e;
    e.type = type;
    e.value = value;
    e.time = time;
    e.layer = 1;
    e.generated = 1;
    return e;
}

}  // namespace

std::int32_t laneTarget(std::string_view param) {
    if (param.size() >= 6 && startsWith(param, "macro.")) {
        const int macro = ambient::ambientMacroIndex(param.substr(6));
        return macro >= 0 ? macro : -1;
    }
    if (startsWith(param, "param.")) {
        const int index = ambient::ambientParamIndex(param.substr(6));
        return index >= 0 ? kFirstParamTarget + index : -1;
    }
    if (param == "bend") return kBendTarget;
    if (startsWith(param, "cc.") && param.size() >= 4 && param.size() <= 6) {
        int number = 0;
        for (char c : param.substr(3)) {
            if (c < '0' || c > '9') return -1;
            number = number * 10 + (c - '0');
        }
        return number <= 127 ? kFirstControllerTarget + number : -1;
    }
    return -1;
}

void addLane(TrackSchedule& schedule, const TrackLane& lane, double offset, bool clipped, double length) {
    const std::int32_t target = laneTarget(lane.param);
    if (target < 0 || lane.points.empty()) return;
    ScheduledLane out;
    out.target = target;
    out.points.reserve(lane.points.size());
    for (const TrackLanePoint& p : lane.points) out.points.push_back({p.t + offset, p.v, p.shape});
    std::stable_sort(out.points.begin(), out.points.end(), [](const ScheduledPoint& a, const ScheduledPoint& b) { return a.time < b.time; });
    if (clipped) {
        if (!(length > 0.0)) length = std::max(out.points.back().time - offset, 0.0);
        out.start = offset;
        out.end = offset + length;
    }
    schedule.lanes.push_back(std::move(out));
}

TrackSchedule buildTrackSchedule(const AmbientTrack& track) {
    TrackSchedule schedule;
    for (const TrackNoteClip& clip : track.noteClips) {
        for (const TrackNote& n : clip.notes) {
            if (clip.muteGenerated && n.gen) continue;
            if (clip.duration > 0.0 && !(n.t < clip.duration)) continue;
            schedule.notes.push_back({clip.start + n.t, static_cast<float>(n.dur), n.vel, n.note, n.layer, static_cast<std::uint8_t>(n.gen ? 1 : 0)});
        }
    }
    std::stable_sort(schedule.notes.begin(), schedule.notes.end(), [](const ScheduledNote& a, const ScheduledNote& b) { return a.time < b.time; });
    for (const TrackLane& lane : track.lanes) addLane(schedule, lane, 0.0, false, 0.0);
    for (const TrackAutomationClip& clip : track.automationClips)
        for (const TrackLane& lane : clip.lanes) addLane(schedule, lane, clip.start, true, clip.duration);
    return schedule;
}

float laneValueAt(const std::vector<ScheduledPoint>& points, double t) {
    if (points.empty()) return 0.0f;
    if (t <= points.front().time) return points.front().value;
    if (t >= points.back().time) return points.back().value;
    const auto next = std::lower_bound(points.begin(), points.end(), t, [](const ScheduledPoint& p, double x) { return p.time < x; });
    const ScheduledPoint& prev = *(next - 1);
    if (prev.shape == 1) return prev.value;
    const double span = next->time - prev.time;
    if (!(span > 0.0)) return next->value;
    double u = (t - prev.time) / span;
    if (prev.shape == 2) u = u * u * (3.0 - 2.0 * u);
    return static_cast<float>(prev.value + (static_cast<double>(next->value) - prev.value) * u);
}

TrackPlayer::~TrackPlayer() {
    delete pending_.exchange(nullptr);
    for (auto& slot : retired_) delete slot.exchange(nullptr);
    delete current_;
}

void TrackPlayer::publish(TrackSchedule* schedule) {
    freeRetired();
    if (schedule == nullptr) schedule = new TrackSchedule();
    delete pending_.exchange(schedule);
}

void TrackPlayer::freeRetired() {
    for (auto& slot : retired_) delete slot.exchange(nullptr);
}

void TrackPlayer::releaseAll(EventSink send, void* user) {
    for (NoteSlot& slot : noteSlots_) {
        if (!slot.active) continue;
        ambient::Event off = controlEvent(ambient::Event::NoteOff, 0.0f, -1.0);
        off.note = slot.note;
        off.layer = slot.layer;
        send(user, off);
        slot.active = false;
    }
}

void TrackPlayer::process(double timelineSeconds, std::int32_t frames, double sampleRate, bool playing, double engineTime,
                          EventSink send, void* user) {
    if (TrackSchedule* taken = pending_.exchange(nullptr)) {
        if (current_ != nullptr) {
            for (auto& slot : retired_) {
                TrackSchedule* empty = nullptr;
                if (slot.compare_exchange_strong(empty, current_)) {
                    current_ = nullptr;
                    break;
                }
            }
        }
        // Every publish frees the retired slots first, so a slot is always free here.
        current_ = taken;
        resend_ = true;
    }
    if (!(sampleRate > 0.0) || frames <= 0 || !std::isfinite(timelineSeconds)) return;
    if (!playing || current_ == nullptr) {
        if (wasPlaying_) releaseAll(send, user);
        wasPlaying_ = false;
        return;
    }
    const double dt = frames / sampleRate;
    double e = timelineSeconds;
    if (wasPlaying_) {
        if (std::fabs(timelineSeconds - expectedTime_) <= 0.0002) {
            e = expectedTime_;
        } else {
            releaseAll(send, user);
            resend_ = true;
        }
    } else {
        resend_ = true;
    }
    wasPlaying_ = true;
    expectedTime_ = e + dt;

    for (NoteSlot& slot : noteSlots_)
        if (slot.active && !(slot.endTime > e)) slot.active = false;

    if (!muted.load(std::memory_order_relaxed)) {
        const auto& notes = current_->notes;
        auto it = std::lower_bound(notes.begin(), notes.end(), e, [](const ScheduledNote& n, double x) { return n.time < x; });
        for (; it != notes.end() && it->time < e + dt; ++it) {
            ambient::Event on;
            on.type = ambient::Event::NoteOn;
            on.time = engineTime + (it->time - e);
            on.duration = it->duration > 0.0f ? it->duration : 0.25f;
            on.velocity = it->velocity;
            on.layer = it->layer;
            on.note = it->pitch;
            on.generated = it->generated;
            send(user, on);
            NoteSlot* slot = nullptr;
            for (NoteSlot& s : noteSlots_) {
                if (s.active && s.note == it->pitch && s.layer == it->layer) {
                    slot = &s;
                    break;
                }
            }
            if (slot == nullptr) {
                for (NoteSlot& s : noteSlots_) {
                    if (!s.active) {
                        slot = &s;
                        break;
                    }
                }
            }
            if (slot != nullptr) *slot = {it->time + on.duration, it->pitch, it->layer, true};
        }
    }
    sendLanes(e, frames, sampleRate, engineTime, send, user);
    resend_ = false;
}

void TrackPlayer::sendLanes(double e, std::int32_t frames, double sampleRate, double engineTime, EventSink send, void* user) {
    const auto& lanes = current_->lanes;
    if (lanes.empty()) return;
    if (resend_) sent_.fill(0);
    for (std::int32_t step = 0; step < frames; step += kLaneStep) {
        const double tau = step / sampleRate;
        const double t = e + tau;
        touched_.fill(0);
        for (const ScheduledLane& lane : lanes) {
            if (!(lane.start <= t && t <= lane.end)) continue;
            stepValue_[static_cast<std::size_t>(lane.target)] = laneValueAt(lane.points, t);
            touched_[static_cast<std::size_t>(lane.target)] = 1;
        }
        const bool atOnce = resend_ && step == 0;
        for (int i = 0; i < kLaneTargets; ++i) {
            if (!touched_[static_cast<std::size_t>(i)]) continue;
            const float value = stepValue_[static_cast<std::size_t>(i)];
            if (sent_[static_cast<std::size_t>(i)] && std::fabs(value - lastSent_[static_cast<std::size_t>(i)]) < 0.0001f) continue;
            sent_[static_cast<std::size_t>(i)] = 1;
            lastSent_[static_cast<std::size_t>(i)] = value;
            const double time = atOnce ? -1.0 : engineTime + tau;
            ambient::Event ev;
            if (i < kFirstParamTarget) {
                ev = controlEvent(ambient::Event::Macro, value, time);
                ev.index = static_cast<std::uint16_t>(i);
                ev.flag = atOnce ? 1 : 0;
            } else if (i < kFirstControllerTarget) {
                ev = controlEvent(ambient::Event::Parameter, value, time);
                ev.index = static_cast<std::uint16_t>(i - kFirstParamTarget);
            } else if (i < kBendTarget) {
                ev = controlEvent(ambient::Event::Controller, value, time);
                ev.controller = static_cast<std::uint8_t>(i - kFirstControllerTarget);
            } else {
                ev = controlEvent(ambient::Event::PitchBend, value, time);
                ev.flag = atOnce ? 1 : 0;
            }
            send(user, ev);
        }
    }
}

}  // namespace qm_ambient
