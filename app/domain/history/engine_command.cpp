#include "history/engine_command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace qm::history {
namespace {

std::optional<double> asNumber(const CommandValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}

}  // namespace

bool valuesEqual(const CommandValue& a, const CommandValue& b) {
    const auto na = asNumber(a), nb = asNumber(b);
    if (na && nb) return *na == *nb;
    return a == b;
}

std::size_t valueHash(const CommandValue& v) {
    if (const auto n = asNumber(v)) return std::hash<double>{}(*n == 0.0 ? 0.0 : *n);
    if (const auto* b = std::get_if<bool>(&v)) return std::hash<bool>{}(*b) ^ 0x9e37;
    if (const auto* s = std::get_if<std::string>(&v)) return std::hash<std::string>{}(*s);
    return 0x51ed;
}

std::string valueText(const CommandValue& v) {
    if (std::holds_alternative<std::monostate>(v)) return "null";
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    const double d = std::get<double>(v);
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buffer[32];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, d);
        if (std::strtod(buffer, nullptr) == d) break;
    }
    std::string text = buffer;
    // Reals always show as reals: 2 reads "2.0".
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::optional<std::int64_t> asWhole(const CommandValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    return std::nullopt;
}

CommandValue EngineCommand::operator[](std::string_view name) const {
    for (const auto& [key, value] : fields_) {
        if (key == name) return value;
    }
    return std::monostate{};
}

bool EngineCommand::has(std::string_view name) const {
    for (const auto& field : fields_) {
        if (field.first == name) return true;
    }
    return false;
}

bool EngineCommand::operator==(const EngineCommand& other) const {
    if (type_ != other.type_ || fields_.size() != other.fields_.size()) return false;
    for (const auto& [key, value] : fields_) {
        bool found = false;
        for (const auto& [otherKey, otherValue] : other.fields_) {
            if (otherKey == key) {
                if (!valuesEqual(value, otherValue)) return false;
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

std::size_t EngineCommand::hash() const {
    std::size_t combined = 0;
    for (const auto& [key, value] : fields_) {
        // Summing keeps the hash independent of the entries' order.
        combined += std::hash<std::string>{}(key) * 31 ^ valueHash(value);
    }
    return std::hash<std::string>{}(type_) ^ (combined * 0x9E3779B97F4A7C15ull);
}

std::string EngineCommand::text() const {
    std::string out = type_ + "({";
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (i) out += ", ";
        out += fields_[i].first + ": " + valueText(fields_[i].second);
    }
    return out + "})";
}

namespace Cmd {
namespace {
CommandValue v(I x) { return x; }
CommandValue v(double x) { return x; }
CommandValue v(bool x) { return x; }
CommandValue v(std::string x) { return x; }
}  // namespace

EngineCommand moveClip(I t, I c, double s) { return {"C2S_MoveClip", {{"trackIndex", v(t)}, {"clipId", v(c)}, {"newTimelineStart", v(s)}}}; }
EngineCommand moveClipToTrack(I t, I c, I target, double s) {
    return {"C2S_MoveClipToTrack", {{"trackIndex", v(t)}, {"clipId", v(c)}, {"targetTrackIndex", v(target)}, {"newTimelineStart", v(s)}}};
}
EngineCommand trimClipLeft(I t, I c, double s) { return {"C2S_TrimClipLeft", {{"trackIndex", v(t)}, {"clipId", v(c)}, {"newTimelineStart", v(s)}}}; }
EngineCommand trimClipRight(I t, I c, double d) { return {"C2S_TrimClipRight", {{"trackIndex", v(t)}, {"clipId", v(c)}, {"newDuration", v(d)}}}; }
EngineCommand slipClip(I t, I c, double o) { return {"C2S_SlipClip", {{"trackIndex", v(t)}, {"clipId", v(c)}, {"sourceOffset", v(o)}}}; }
EngineCommand splitClipAt(I t, double s) { return {"C2S_SplitClipAt", {{"trackIndex", v(t)}, {"splitTimeSeconds", v(s)}}}; }
EngineCommand joinClipsAt(I t, double s) { return {"C2S_JoinClipsAt", {{"trackIndex", v(t)}, {"atTimeSeconds", v(s)}}}; }
EngineCommand deleteClip(I t, I c) { return {"C2S_DeleteClip", {{"trackIndex", v(t)}, {"clipId", v(c)}}}; }
EngineCommand deleteTimeRange(I t, double a, double b, bool ripple) {
    return {"C2S_DeleteTimeRange", {{"trackIndex", v(t)}, {"startSeconds", v(a)}, {"endSeconds", v(b)}, {"rippleEnabled", v(ripple)}}};
}
EngineCommand rippleInsertAllTracks(double at, double d) {
    return {"C2S_RippleInsertAllTracks", {{"atTimeSeconds", v(at)}, {"insertDurationSeconds", v(d)}}};
}
EngineCommand insertClipFromBuffer(I t, I b, double s, double d) {
    return {"C2S_InsertClipFromBuffer", {{"trackIndex", v(t)}, {"bufferId", v(b)}, {"timelineStart", v(s)}, {"duration", v(d)}}};
}
EngineCommand crossfadeClips(I t, I a, I b, double overlap) {
    return {"C2S_CrossfadeClips",
            {{"trackIndex", v(t)}, {"clipAId", v(a)}, {"clipBId", v(b)}, {"overlapDuration", v(overlap)}, {"fadeType", v(std::string("equal_power"))}}};
}
EngineCommand applyClipFade(I t, I c, bool in, double d) {
    return {"C2S_ApplyClipFade", {{"trackIndex", v(t)}, {"clipId", v(c)}, {"fadeIn", v(in)}, {"duration", v(d)}}};
}
EngineCommand setClipVolume(I t, I c, double db) { return {"C2S_SetClipVolume", {{"trackIndex", v(t)}, {"clipId", v(c)}, {"gainDb", v(db)}}}; }
EngineCommand setClipVolumeEnvelopePoint(I t, I c, I p, double s, double db) {
    return {"C2S_SetClipVolumeEnvelopePoint", {{"trackIndex", v(t)}, {"clipId", v(c)}, {"pointIndex", v(p)}, {"timeSeconds", v(s)}, {"valueDb", v(db)}}};
}
EngineCommand removeClipVolumeEnvelopePoint(I t, I c, I p) {
    return {"C2S_RemoveClipVolumeEnvelopePoint", {{"trackIndex", v(t)}, {"clipId", v(c)}, {"pointIndex", v(p)}}};
}
EngineCommand setClipPanEnvelopePoint(I t, I c, I p, double s, double value) {
    return {"C2S_SetClipPanEnvelopePoint", {{"trackIndex", v(t)}, {"clipId", v(c)}, {"pointIndex", v(p)}, {"timeSeconds", v(s)}, {"value", v(value)}}};
}
EngineCommand removeClipPanEnvelopePoint(I t, I c, I p) {
    return {"C2S_RemoveClipPanEnvelopePoint", {{"trackIndex", v(t)}, {"clipId", v(c)}, {"pointIndex", v(p)}}};
}
EngineCommand setVolumeAutomationPoint(I t, I p, double s, double db) {
    return {"C2S_SetVolumeAutomationPoint", {{"trackIndex", v(t)}, {"pointIndex", v(p)}, {"timeSeconds", v(s)}, {"valueDb", v(db)}}};
}
EngineCommand removeVolumeAutomationPoint(I t, I p) { return {"C2S_RemoveVolumeAutomationPoint", {{"trackIndex", v(t)}, {"pointIndex", v(p)}}}; }
EngineCommand clearVolumeAutomation(I t) { return {"C2S_ClearVolumeAutomation", {{"trackIndex", v(t)}}}; }
EngineCommand clearPanAutomation(I t) { return {"C2S_ClearPanAutomation", {{"trackIndex", v(t)}}}; }
EngineCommand clearTrackClipPanEnvelopes(I t) { return {"C2S_ClearTrackClipPanEnvelopes", {{"trackIndex", v(t)}}}; }
EngineCommand setTrackGain(I t, double x) { return {"C2S_SetTrackGain", {{"trackIndex", v(t)}, {"value", v(x)}}}; }
EngineCommand setTrackPan(I t, double x) { return {"C2S_SetTrackPan", {{"trackIndex", v(t)}, {"value", v(x)}}}; }
EngineCommand setTrackMuted(I t, bool x) { return {"C2S_SetTrackMuted", {{"trackIndex", v(t)}, {"value", v(x)}}}; }
EngineCommand setTrackSoloed(I t, bool x) { return {"C2S_SetTrackSoloed", {{"trackIndex", v(t)}, {"value", v(x)}}}; }
EngineCommand setTrackMonitoring(I t, bool x) { return {"C2S_SetTrackMonitoring", {{"trackIndex", v(t)}, {"value", v(x)}}}; }
EngineCommand armTrack(I t) { return {"C2S_ArmTrack", {{"trackIndex", v(t)}}}; }
EngineCommand setTrackName(I t, std::string name) { return {"C2S_SetTrackName", {{"trackIndex", v(t)}, {"name", v(std::move(name))}}}; }
EngineCommand setTrackHeight(I t, I h) { return {"C2S_SetTrackHeight", {{"trackIndex", v(t)}, {"heightPx", v(h)}}}; }
EngineCommand setTrackBus(I t, I b) { return {"C2S_SetTrackBus", {{"trackIndex", v(t)}, {"busIndex", v(b)}}}; }
EngineCommand setTrackInputSource(I t, I s, I ch) {
    return {"C2S_SetTrackInputSource", {{"trackIndex", v(t)}, {"source", v(s)}, {"channelIndex", v(ch)}}};
}
EngineCommand reorderRow(bool isBus, I id, I to) { return {"C2S_ReorderRow", {{"isBus", v(isBus)}, {"id", v(id)}, {"toIndex", v(to)}}}; }
}  // namespace Cmd

}  // namespace qm::history
