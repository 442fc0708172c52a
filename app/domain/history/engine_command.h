#pragma once
// Engine requests as data: a client-to-engine message type name with an insertion-ordered map of
// field values. The undo history stores, compares, replays and rewrites these before they are
// encoded into protocol frames.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qm::history {

// null, whole number, real number, truth value or text.
using CommandValue = std::variant<std::monostate, std::int64_t, double, bool, std::string>;

// Value equality as the history needs it: a whole number equals a real of the same value.
bool valuesEqual(const CommandValue& a, const CommandValue& b);
std::size_t valueHash(const CommandValue& v);
std::string valueText(const CommandValue& v);
std::optional<std::int64_t> asWhole(const CommandValue& v);  // only a whole-number value

using CommandFields = std::vector<std::pair<std::string, CommandValue>>;

class EngineCommand {
public:
    EngineCommand(std::string type, CommandFields fields) : type_(std::move(type)), fields_(std::move(fields)) {}

    const std::string& type() const { return type_; }
    const CommandFields& fields() const { return fields_; }
    // The field's value, or null when the command has no such field.
    CommandValue operator[](std::string_view name) const;
    bool has(std::string_view name) const;

    // Same type and the same entries, whatever their order.
    bool operator==(const EngineCommand& other) const;
    std::size_t hash() const;
    // "C2S_DeleteClip({trackIndex: 2, clipId: 17})"
    std::string text() const;

private:
    std::string type_;
    CommandFields fields_;
};

struct EngineCommandHash {
    std::size_t operator()(const EngineCommand& c) const { return c.hash(); }
};

// The app's one way out for engine commands (the command dispatcher implements it).
class CommandSink {
public:
    virtual ~CommandSink() = default;
    // True when the command was handed to the engine; never throws for a refused command.
    virtual bool dispatch(const EngineCommand& command) = 0;
    virtual void send(const EngineCommand& command) { dispatch(command); }
};

// Builders of the track and clip commands the history records; fields in wire order.
namespace Cmd {
using I = std::int64_t;
EngineCommand moveClip(I trackIndex, I clipId, double newTimelineStart);
EngineCommand moveClipToTrack(I trackIndex, I clipId, I targetTrackIndex, double newTimelineStart);
EngineCommand trimClipLeft(I trackIndex, I clipId, double newTimelineStart);
EngineCommand trimClipRight(I trackIndex, I clipId, double newDuration);
EngineCommand slipClip(I trackIndex, I clipId, double sourceOffset);
EngineCommand splitClipAt(I trackIndex, double splitTimeSeconds);
EngineCommand joinClipsAt(I trackIndex, double atTimeSeconds);
EngineCommand deleteClip(I trackIndex, I clipId);
EngineCommand deleteTimeRange(I trackIndex, double startSeconds, double endSeconds, bool rippleEnabled);
EngineCommand rippleInsertAllTracks(double atTimeSeconds, double insertDurationSeconds);
EngineCommand insertClipFromBuffer(I trackIndex, I bufferId, double timelineStart, double duration);
EngineCommand crossfadeClips(I trackIndex, I clipAId, I clipBId, double overlapDuration);
EngineCommand applyClipFade(I trackIndex, I clipId, bool fadeIn, double duration);
EngineCommand setClipVolume(I trackIndex, I clipId, double gainDb);
EngineCommand setClipVolumeEnvelopePoint(I trackIndex, I clipId, I pointIndex, double timeSeconds, double valueDb);
EngineCommand removeClipVolumeEnvelopePoint(I trackIndex, I clipId, I pointIndex);
EngineCommand setClipPanEnvelopePoint(I trackIndex, I clipId, I pointIndex, double timeSeconds, double value);
EngineCommand removeClipPanEnvelopePoint(I trackIndex, I clipId, I pointIndex);
EngineCommand setVolumeAutomationPoint(I trackIndex, I pointIndex, double timeSeconds, double valueDb);
EngineCommand removeVolumeAutomationPoint(I trackIndex, I pointIndex);
EngineCommand clearVolumeAutomation(I trackIndex);
EngineCommand clearPanAutomation(I trackIndex);
EngineCommand clearTrackClipPanEnvelopes(I trackIndex);
EngineCommand setTrackGain(I trackIndex, double value);
EngineCommand setTrackPan(I trackIndex, double value);
EngineCommand setTrackMuted(I trackIndex, bool value);
EngineCommand setTrackSoloed(I trackIndex, bool value);
EngineCommand setTrackMonitoring(I trackIndex, bool value);
EngineCommand armTrack(I trackIndex);
EngineCommand setTrackName(I trackIndex, std::string name);
EngineCommand setTrackHeight(I trackIndex, I heightPx);
EngineCommand setTrackBus(I trackIndex, I busIndex);
EngineCommand setTrackInputSource(I trackIndex, I source, I channelIndex);
EngineCommand reorderRow(bool isBus, I id, I toIndex);

// A point index of all ones adds a new point instead of moving one.
inline constexpr I kAddPoint = 4294967295LL;
}  // namespace Cmd

}  // namespace qm::history
