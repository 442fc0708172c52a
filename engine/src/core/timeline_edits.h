#pragma once
// Clip-list and automation-list edits, as pure functions over the lists, so the same code edits
// the model directly and edits the copies handed to the audio thread.

#include "core/edit_records.h"
#include "core/session_model.h"

#include <cstdint>
#include <vector>

namespace daw {

class SampleLibrary;
struct SampleEntry;

// The crossfade of a looping clip from the end of each pass into its loop head, in seconds
// (0 to 60, 1 by default); read by the audio thread.
double clipLoopCrossfadeSeconds() noexcept;
void setClipLoopCrossfadeSeconds(double seconds) noexcept;

// Where a clip reads its source at one timeline time, in seconds of the source: `source` (-1 when
// nothing plays), and for the last crossfade stretch of a loop pass the loop-head position it
// fades into with weight `weight` (0 otherwise).
struct ClipSourcePosition {
    double source = 0.0;
    double head = 0.0;
    double weight = 0.0;
};

ClipSourcePosition clipSourcePosition(const EngineClip& clip, const SampleEntry& entry, double time) noexcept;

// Clip-list operations shared with the project storage. Edits find clips by id and return false
// when there is none; times are seconds.
struct ClipLane {
    // Cuts the first clip that strictly contains `time` in two; the right part takes the next id.
    static bool splitAt(std::vector<EngineClip>& clips, double time, std::uint64_t& nextClipId);
    // Merges a clip starting at `time` into the clip of the same buffer that ends there and
    // continues it seamlessly in the source.
    static bool joinAt(std::vector<EngineClip>& clips, double time);
    static bool removeClip(std::vector<EngineClip>& clips, std::uint64_t clipId);
    // Moves the source under the clip, kept inside a source of `sourceDuration` seconds.
    static bool slip(std::vector<EngineClip>& clips, std::uint64_t clipId, double delta, double sourceDuration);
    // Moves the clip on the timeline, not before 0.
    static bool nudge(std::vector<EngineClip>& clips, std::uint64_t clipId, double delta);
    // Moves the clip's start with its source; the source offset stays >= 0 and 1 ms remains.
    static bool trimStart(std::vector<EngineClip>& clips, std::uint64_t clipId, double delta);
    // Moves the clip's end; 1 ms remains.
    static bool trimEnd(std::vector<EngineClip>& clips, std::uint64_t clipId, double delta);
    // Removes [start, end) from the lane, cutting clips at its edges; with ripple later clips close the gap.
    static void deleteRange(std::vector<EngineClip>& clips, double start, double end, bool ripple,
                            std::uint64_t& nextClipId);
    // Splits at `time` and moves everything from there later by `length`.
    static void insertGap(std::vector<EngineClip>& clips, double time, double length, std::uint64_t& nextClipId);

    // Audio thread: adds the lane's audio for `frames` frames from timeline time `blockStart` into
    // the interleaved `out` of `channels` channels. Never locks or allocates.
    static void renderBlock(const EngineAudioTrack& track, const SampleLibrary& library, double blockStart,
                            std::uint32_t rate, std::int32_t channels, float* out, std::uint32_t frames) noexcept;
    // Asks the streamed sources of the lane to page in what [start, start + duration] plays. With
    // `wait` (offline work only) it waits for the blocks; false when a wait failed.
    static bool prefetchRange(const EngineAudioTrack& track, const SampleLibrary& library, double start,
                              double duration, bool wait);
};

// Divides a clip envelope at the clip-relative time `splitTime`.
void splitEnvelope(const std::vector<AutomationPoint>& points, double clipLength, double splitTime,
                   std::vector<AutomationPoint>& left, std::vector<AutomationPoint>& right);

// Applies one edit of any type but MoveClipToTrack; true when the list changed.
bool applyEditToClips(std::vector<EngineClip>& clips, const TimelineEdit& edit, std::uint64_t& nextClipId);

// False for an index out of range or an unknown op.
bool applyAutomationEdit(std::vector<AutomationPoint>& points, const AutomationEdit& edit);
bool applyAutomationEdit(std::vector<VolumePoint>& points, const AutomationEdit& edit);

// Clip gain for a level in dB: clamped to -70..12, silent at -70.
float clipGainFromDb(double decibels);

}  // namespace daw
