#pragma once
// Take groups: clips on one track that play the same buffer from the same start. Their view and
// comp state lives in the MIDI project under "tl".

#include "timeline/clip.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::timeline {

struct TakeSwipe {
    int take = 0;
    double start = 0.0;
    double end = 0.0;
    bool operator==(const TakeSwipe&) const = default;
    nlohmann::json toJson() const;
    static std::optional<TakeSwipe> fromJson(const nlohmann::json& value);
};

struct TakeGroupState {
    bool expanded = false;
    std::optional<int> compTrack;
    std::vector<TakeSwipe> swipes;

    bool isDefault() const { return !expanded && !compTrack && swipes.empty(); }
    TakeGroupState copyWith(std::optional<bool> expanded = {}, std::optional<int> compTrack = {}, bool clearCompTrack = false,
                            std::optional<std::vector<TakeSwipe>> swipes = {}) const;
    bool operator==(const TakeGroupState&) const = default;
    nlohmann::ordered_json toJson() const;
    static TakeGroupState fromJson(const nlohmann::json& value);
};

class TakeLaneState {
public:
    TakeGroupState of(const std::string& key) const;
    TakeLaneState with(const std::string& key, const TakeGroupState& state) const;
    bool isEmpty() const { return groups_.empty(); }
    nlohmann::ordered_json toJson() const;
    static TakeLaneState fromJson(const nlohmann::json& value);
    bool operator==(const TakeLaneState&) const = default;
    const std::map<std::string, TakeGroupState>& groups() const { return groups_; }

private:
    std::map<std::string, TakeGroupState> groups_;
};

using TakeGroup = std::vector<TimelineClip>;

std::vector<TakeGroup> takeGroups(const std::vector<TimelineClip>& clips);
std::string takeGroupKey(const TakeGroup& group);
TakeGroup audioTakeGroup(const std::vector<TimelineClip>& clips, const TimelineClip& clip);
double takeNominalGain(const TakeGroup& group);
std::string takeName(int index);
std::vector<TakeSwipe> applySwipe(const std::vector<TakeSwipe>& swipes, const TakeSwipe& swipe);

}  // namespace qm::timeline
