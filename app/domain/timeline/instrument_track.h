#pragma once
// The instrument track document of the ambient generator: note clips, automation clips and
// track-level automation lanes, plus the smaller take (event) form of one recorded take.
// The readers never throw: malformed items are skipped, an unreadable whole gives none.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::timeline {

enum class NoteLayer { bass, pad, melody, arp, choir, texture };
enum class AutoShape { step, linear, curve };

NoteLayer noteLayerFromName(const std::optional<std::string>& name);
std::string noteLayerName(NoteLayer layer);

struct NoteEvent {
    double time = 0.0;
    double duration = 0.0;
    int note = 60;
    double velocity = 0.8;
    NoteLayer layer = NoteLayer::pad;
    bool generated = false;
    nlohmann::ordered_json toJson() const;
};

struct NoteClip;
struct AutomationClip;

struct ParamAutomationPoint {
    double time = 0.0;
    double value = 0.0;
    AutoShape shape = AutoShape::linear;
    bool operator==(const ParamAutomationPoint&) const = default;
};

struct ParamAutomationLane {
    std::string param;
    std::vector<ParamAutomationPoint> points;
};

struct AutomationClip {
    std::int64_t id = 0;
    double start = 0.0;
    double duration = 0.0;
    std::vector<ParamAutomationLane> lanes;

    static std::optional<AutomationClip> fromEventJson(const std::string& text);
    nlohmann::ordered_json toMacroJson() const;
    nlohmann::ordered_json toCcJson() const;
    nlohmann::ordered_json toBendJson() const;
};

struct NoteClip {
    std::int64_t id = 0;
    double start = 0.0;
    double duration = 0.0;
    bool muteGenerated = false;
    std::vector<NoteEvent> notes;

    std::vector<NoteEvent> audibleNotes() const;
    NoteClip copyWith(bool newMuteGenerated) const;
    static std::optional<NoteClip> fromEventJson(const std::string& text);
    std::string toEventJson(const AutomationClip* automation) const;
};

struct InstrumentTrack {
    std::string style;
    std::int64_t seed = 0;
    std::vector<NoteClip> noteClips;
    std::vector<AutomationClip> automationClips;
    std::vector<ParamAutomationLane> lanes;
    nlohmann::ordered_json otherKeys = nlohmann::ordered_json::object();

    static std::optional<InstrumentTrack> decode(const std::string& text);
    nlohmann::ordered_json toJson() const;
    std::string encode() const { return toJson().dump(); }
    InstrumentTrack copyWith(std::vector<NoteClip> noteClips, std::optional<std::vector<AutomationClip>> automationClips = {}) const;
};

double evaluateParamAutomation(const std::vector<ParamAutomationPoint>& points, double time, double fallback);

}  // namespace qm::timeline
