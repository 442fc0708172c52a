#pragma once
// The records that carry a change of the session to the render side, and back again for
// destruction on another thread.

#include "core/session_model.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace daw {

// One change of the track list.
struct TrackListEdit {
    enum Kind : std::int32_t {
        AddTrack = 0,
        Delete = 1,
        ReorderTrack = 2,
        AddBus = 3,
        SetTrackBus = 4,
        SetBusOutput = 5,
        ReorderRow = 6,
        Arm = 7,
        InputSource = 8,
        EnsureArmed = 9,
        MusicTrack = 10,
    };

    std::int32_t kind = AddTrack;
    std::string name;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint64_t third = 0;
    std::int32_t rowIsBus = 0;
    std::int32_t rowId = 0;
    std::uint8_t flag = 0;
    std::uint8_t source = 0;
    std::int32_t channel = 0;
};

// A track-list edit with the records it brings to the render side or takes back from it.
struct TrackListEditItem {
    TrackListEdit edit;
    std::unique_ptr<EngineAudioTrack> track;
    std::unique_ptr<EngineBus> bus;
};

enum class TimelineEditType : std::int32_t {
    SplitAt = 0,
    JoinAt = 1,
    SlipClip = 2,
    MoveClip = 3,
    MoveClipToTrack = 4,
    TrimClipLeft = 5,
    TrimClipRight = 6,
    ToggleClipLoop = 7,
    DeleteTimeRange = 8,
    DeleteClip = 9,
    InsertClip = 10,
    RippleInsert = 11,
    SetClipGain = 12,
    SetClipFade = 13,
    CrossfadeClips = 14,
    SetClipVolumePoint = 15,
    RemoveClipVolumePoint = 16,
    SetClipPanPoint = 17,
    RemoveClipPanPoint = 18,
    ClearClipPanEnvelopes = 19,
};

constexpr std::uint32_t kAppendPoint = 0xFFFFFFFFu;

// One clip edit request, read only to the edit functions.
struct TimelineEdit {
    TimelineEditType type = TimelineEditType::SplitAt;
    std::uint64_t trackIndex = 0;
    std::uint64_t targetTrackIndex = 0;
    std::uint64_t clipId = 0;
    std::uint64_t otherClipId = 0;
    double time = 0.0;
    double value = 0.0;
    std::uint8_t flag = 0;
    std::uint8_t absolute = 0;
    std::uint32_t index = 0;
    std::string sourcePath;
    std::vector<AutomationPoint> volumePoints;
    float gain = 1.0f;
    double sourceOffset = 0.0;
    Fade fadeIn;
    Fade fadeOut;
    std::vector<AutomationPoint> panPoints;
    std::vector<TranscriptWord> words;
    std::shared_ptr<const SampleEntry> buffer;
};

// One track automation request.
struct AutomationEdit {
    enum Op : std::int32_t { SetPoint = 0, RemovePoint = 1, Clear = 2 };
    std::int32_t op = SetPoint;
    std::uint64_t trackIndex = 0;
    std::uint32_t pointIndex = kAppendPoint;
    double time = 0.0;
    double value = 0.0;
};

// Replacement lists for one track (and a second one for a move between tracks).
struct TimelineUpdate {
    enum Kind : std::uint8_t { Clips = 0, PanAutomation = 1, VolumeAutomation = 2 };
    std::uint8_t kind = Clips;
    std::uint64_t trackIndex = 0;
    std::uint32_t trackId = 0;
    std::vector<EngineClip> clips;
    std::vector<AutomationPoint> panPoints;
    std::vector<VolumePoint> volumePoints;
    std::uint8_t hasTarget = 0;
    std::uint64_t targetIndex = 0;
    std::uint32_t targetId = 0;
    std::vector<EngineClip> targetClips;
};

struct FxChainEdit {
    enum Kind : std::int32_t { Insert = 0, Remove = 1, MoveUp = 2, MoveDown = 3, Replace = 4 };
    std::int32_t kind = Insert;
    std::uint64_t target = 0;
    PluginSlot slot;
    std::uint64_t index = kAtEnd;
    std::vector<PluginSlot> slots;
};

struct MasterVoiceUpdate {
    enum Kind : std::int32_t { SetEnabled = 0, SetParams = 1 };
    std::int32_t kind = SetEnabled;
    std::uint64_t track = 0;
    bool enabled = false;
    qm::MasterVoiceParams params = qm::MasterVoiceParams::defaults();
};

// What the render side displaced; destroyed by the reclaimer thread.
struct RetiredEdit {
    TrackListEditItem trackEdit;
    TimelineUpdate timeline;
    FxChainEdit fx;
};

}  // namespace daw
