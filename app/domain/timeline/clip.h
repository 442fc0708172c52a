#pragma once
// Audio clips as the arrangement editor sees them, with fades, envelopes and transcripts, plus
// the value mappings and hit tests the canvas and its painters share.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::timeline {

enum class FadeCurveType { equalPower };
enum class FadeSide { fadeIn, fadeOut };

struct FadeCurve {
    double duration = 0.0;
    FadeCurveType type = FadeCurveType::equalPower;
    static FadeCurve none() { return {}; }
    bool operator==(const FadeCurve&) const = default;
};

struct ClipVolumeEnvelopePoint {
    double timeSeconds = 0.0;  // from the clip's start
    double valueDb = 0.0;
    bool operator==(const ClipVolumeEnvelopePoint&) const = default;
    std::string text() const;
};

struct ClipPanEnvelopePoint {
    double timeSeconds = 0.0;
    double value = 0.0;
    bool operator==(const ClipPanEnvelopePoint&) const = default;
    std::string text() const;
};

struct VolumeAutomationPoint {
    double timeSeconds = 0.0;
    double valueDb = 0.0;
    bool operator==(const VolumeAutomationPoint&) const = default;
};

struct PanAutomationPoint {
    double timeSeconds = 0.0;
    double value = 0.0;
    bool operator==(const PanAutomationPoint&) const = default;
};

struct ClipTranscriptWord {
    double sourceStart = 0.0;
    double sourceEnd = 0.0;
    std::string text;
    double confidence = 0.0;
};

struct AudioClip {
    std::int64_t id = 0;
    std::int64_t bufferId = 0;
    double timelineStart = 0.0;
    double duration = 0.0;
    double sourceOffset = 0.0;
    bool loop = false;
    double gain = 1.0;
    FadeCurve fadeIn;
    FadeCurve fadeOut;
};

struct TimelineClip : AudioClip {
    std::int64_t trackIndex = 0;
    std::vector<ClipVolumeEnvelopePoint> volumeEnvelope;
    std::vector<ClipPanEnvelopePoint> panEnvelope;
    std::vector<ClipTranscriptWord> transcript;

    double end() const { return timelineStart + duration; }
    bool operator==(const TimelineClip& o) const;
    std::string text() const;
};

enum class ToolMode { timeSelection, move, razor, slip };

// Provisional ids for predicted clips; negative so they never collide with the engine's ids.
class ClipIdAllocator {
public:
    explicit ClipIdAllocator(std::int64_t next) : next_(next) {}
    std::int64_t take() { return next_++; }
    std::int64_t next() const { return next_; }

private:
    std::int64_t next_;
};

double gainToDb(double gain);
std::int64_t secondsToSamples(double sampleRate, double seconds);
double clipEnvelopeDbToYFrac(double db);
double clipEnvelopeYFracToDb(double fraction);
double clipPanEnvelopeValueToYFrac(double value);

const TimelineClip* hitTestClip(const std::vector<TimelineClip>& clips, std::int64_t sample, std::int64_t trackIndex, double sampleRate);
const TimelineClip* hitTestClipNearEdge(const std::vector<TimelineClip>& clips, std::int64_t sample, std::int64_t trackIndex,
                                        std::int64_t toleranceSamples, double sampleRate);
bool isNearLeftEdge(const TimelineClip& clip, std::int64_t sample, std::int64_t toleranceSamples, double sampleRate);
bool isNearRightEdge(const TimelineClip& clip, std::int64_t sample, std::int64_t toleranceSamples, double sampleRate);
int hitTestClipVolumeEnvelopePoint(const std::vector<ClipVolumeEnvelopePoint>& points, std::int64_t sampleFromClipStart,
                                   std::int64_t toleranceSamples, double sampleRate, double y, double height, double clipGain = 1.0);
int hitTestClipPanEnvelopePoint(const std::vector<ClipPanEnvelopePoint>& points, std::int64_t sampleFromClipStart,
                                std::int64_t toleranceSamples, double sampleRate, double y, double height);
std::optional<ToolMode> toolModeForKey(const std::string& key);

// Local predictions of the engine's split, join and range delete; they change the list in place.
bool splitClipAt(std::vector<TimelineClip>& clips, ClipIdAllocator& allocator, double t);
bool joinClipsAt(std::vector<TimelineClip>& clips, double t);
void deleteTimeRange(std::vector<TimelineClip>& clips, bool ripple, ClipIdAllocator& allocator, double a, double b);
std::pair<std::vector<ClipVolumeEnvelopePoint>, std::vector<ClipVolumeEnvelopePoint>> splitVolumeEnvelope(
    const std::vector<ClipVolumeEnvelopePoint>& points, double duration, double offset);
std::pair<std::vector<ClipPanEnvelopePoint>, std::vector<ClipPanEnvelopePoint>> splitPanEnvelope(
    const std::vector<ClipPanEnvelopePoint>& points, double duration, double offset);

}  // namespace qm::timeline
