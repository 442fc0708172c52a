#include "timeline/takes.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace qm::timeline {
namespace {

constexpr double kMinSwipe = 0.02;

TakeGroup groupOf(const std::vector<TimelineClip>& clips, const TimelineClip& clip) {
    TakeGroup group;
    for (const auto& c : clips) {
        if (c.trackIndex == clip.trackIndex && c.bufferId == clip.bufferId && std::fabs(c.timelineStart - clip.timelineStart) < 0.001) {
            group.push_back(c);
        }
    }
    std::sort(group.begin(), group.end(), [](const TimelineClip& a, const TimelineClip& b) { return a.id < b.id; });
    return group;
}

}  // namespace

nlohmann::json TakeSwipe::toJson() const { return nlohmann::json::array({take, start, end}); }

std::optional<TakeSwipe> TakeSwipe::fromJson(const nlohmann::json& v) {
    if (!v.is_array() || v.size() < 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number()) return std::nullopt;
    const double take = v[0].get<double>(), start = v[1].get<double>(), end = v[2].get<double>();
    if (!(start < end) || !std::isfinite(take)) return std::nullopt;
    return TakeSwipe{static_cast<int>(std::trunc(std::clamp(take, -2147483648.0, 2147483647.0))), start, end};
}

TakeGroupState TakeGroupState::copyWith(std::optional<bool> e, std::optional<int> c, bool clearCompTrack,
                                        std::optional<std::vector<TakeSwipe>> s) const {
    TakeGroupState out = *this;
    if (e) out.expanded = *e;
    if (c) out.compTrack = c;
    if (clearCompTrack) out.compTrack.reset();
    if (s) out.swipes = std::move(*s);
    return out;
}

nlohmann::ordered_json TakeGroupState::toJson() const {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    if (expanded) o["x"] = 1;
    if (compTrack) o["c"] = *compTrack;
    if (!swipes.empty()) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& s : swipes) list.push_back(nlohmann::ordered_json::array({s.take, s.start, s.end}));
        o["s"] = list;
    }
    return o;
}

TakeGroupState TakeGroupState::fromJson(const nlohmann::json& v) {
    TakeGroupState s;
    if (!v.is_object()) return s;
    if (const auto x = v.find("x"); x != v.end() && x->is_number() && x->get<double>() == 1.0) s.expanded = true;
    if (const auto c = v.find("c"); c != v.end() && c->is_number() && std::isfinite(c->get<double>())) {
        s.compTrack = static_cast<int>(std::trunc(std::clamp(c->get<double>(), -2147483648.0, 2147483647.0)));
    }
    if (const auto list = v.find("s"); list != v.end() && list->is_array()) {
        for (const auto& item : *list) {
            if (const auto swipe = TakeSwipe::fromJson(item)) s.swipes.push_back(*swipe);
        }
    }
    return s;
}

TakeGroupState TakeLaneState::of(const std::string& key) const {
    const auto it = groups_.find(key);
    return it == groups_.end() ? TakeGroupState{} : it->second;
}

TakeLaneState TakeLaneState::with(const std::string& key, const TakeGroupState& state) const {
    TakeLaneState out = *this;
    if (state.isDefault()) {
        out.groups_.erase(key);
    } else {
        out.groups_[key] = state;
    }
    return out;
}

nlohmann::ordered_json TakeLaneState::toJson() const {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const auto& [key, state] : groups_) o[key] = state.toJson();
    return o;
}

TakeLaneState TakeLaneState::fromJson(const nlohmann::json& v) {
    TakeLaneState out;
    if (!v.is_object()) return out;
    for (const auto& [key, value] : v.items()) out.groups_[key] = TakeGroupState::fromJson(value);
    return out;
}

std::string takeGroupKey(const TakeGroup& group) {
    const TimelineClip& first = group.front();
    return std::to_string(first.trackIndex) + ":" + std::to_string(first.bufferId) + ":" + std::to_string(std::llround(first.timelineStart * 1000.0));
}

std::vector<TakeGroup> takeGroups(const std::vector<TimelineClip>& clips) {
    std::vector<TakeGroup> groups;
    std::set<std::string> seen;
    for (const auto& clip : clips) {
        TakeGroup group = groupOf(clips, clip);
        if (group.size() < 2) continue;
        if (!seen.insert(takeGroupKey(group)).second) continue;
        groups.push_back(std::move(group));
    }
    std::stable_sort(groups.begin(), groups.end(), [](const TakeGroup& a, const TakeGroup& b) {
        if (a.front().trackIndex != b.front().trackIndex) return a.front().trackIndex < b.front().trackIndex;
        return a.front().timelineStart < b.front().timelineStart;
    });
    return groups;
}

TakeGroup audioTakeGroup(const std::vector<TimelineClip>& clips, const TimelineClip& clip) {
    TakeGroup group = groupOf(clips, clip);
    if (group.size() < 2) return {};
    return group;
}

double takeNominalGain(const TakeGroup& group) {
    double best = 0.0;
    for (const auto& c : group) best = std::max(best, c.gain);
    return best > 0.0 ? best : 1.0;
}

std::string takeName(int index) { return "Take " + std::to_string(index + 1); }

std::vector<TakeSwipe> applySwipe(const std::vector<TakeSwipe>& swipes, const TakeSwipe& n) {
    std::vector<TakeSwipe> out;
    for (const auto& s : swipes) {
        if (s.end <= n.start || s.start >= n.end) {
            out.push_back(s);
            continue;
        }
        if (s.start < n.start) out.push_back({s.take, s.start, n.start});
        if (s.end > n.end) out.push_back({s.take, n.end, s.end});
    }
    if (n.end - n.start >= kMinSwipe) out.push_back(n);
    out.erase(std::remove_if(out.begin(), out.end(), [](const TakeSwipe& s) { return s.end - s.start < kMinSwipe; }), out.end());
    std::stable_sort(out.begin(), out.end(), [](const TakeSwipe& a, const TakeSwipe& b) { return a.start < b.start; });
    return out;
}

}  // namespace qm::timeline
