#pragma once
// The editing front of the arrangement's audio clips. Callers hand it small intent values; it sends
// the engine commands, shows the result at once in its mirror of the engine's timeline, and records
// one history entry per gesture. Clips that an undo or redo creates again come back under ids it
// predicts; the command history's clip id aliases keep older entries pointing at them.

#include "history/command_history.h"
#include "platform/scheduler.h"
#include "timeline/clip.h"
#include "timeline/clip_patch.h"
#include "timeline/viewport.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qm::timeline {

// ---- intents -------------------------------------------------------------------------------

struct ClipEditIntent {
    explicit ClipEditIntent(std::int64_t track) : trackIndex(track) {}
    virtual ~ClipEditIntent() = default;
    virtual std::string text() const;
    std::int64_t trackIndex;
};

struct MoveClipIntent : ClipEditIntent {
    MoveClipIntent(std::int64_t track, std::int64_t id, double start) : ClipEditIntent(track), clipId(id), newTimelineStart(start) {}
    std::int64_t clipId;
    double newTimelineStart;
};

struct MoveClipToTrackIntent : ClipEditIntent {
    MoveClipToTrackIntent(std::int64_t track, std::int64_t id, std::int64_t target, double start)
        : ClipEditIntent(track), clipId(id), targetTrackIndex(target), newTimelineStart(start) {}
    std::int64_t clipId;
    std::int64_t targetTrackIndex;
    double newTimelineStart;
};

struct CrossfadeClipsIntent : ClipEditIntent {
    CrossfadeClipsIntent(std::int64_t track, std::int64_t a, std::int64_t b, double overlap, std::string type = "equal_power")
        : ClipEditIntent(track), clipAId(a), clipBId(b), overlapDuration(overlap), fadeType(std::move(type)) {}
    std::int64_t clipAId;
    std::int64_t clipBId;
    double overlapDuration;
    std::string fadeType;
};

struct SplitClipAtIntent : ClipEditIntent {
    SplitClipAtIntent(std::int64_t track, double t) : ClipEditIntent(track), splitTimeSeconds(t) {}
    double splitTimeSeconds;
};

struct DeleteClipIntent : ClipEditIntent {
    DeleteClipIntent(std::int64_t track, std::int64_t id) : ClipEditIntent(track), clipId(id) {}
    std::int64_t clipId;
};

struct SlipAudioIntent : ClipEditIntent {
    SlipAudioIntent(std::int64_t track, std::int64_t id, double offset) : ClipEditIntent(track), clipId(id), sourceOffset(offset) {}
    std::int64_t clipId;
    double sourceOffset;
};

struct StretchClipIntent : ClipEditIntent {
    StretchClipIntent(std::int64_t track, std::int64_t id) : ClipEditIntent(track), clipId(id) {}
    std::int64_t clipId;
};

struct ToggleClipLoopIntent : ClipEditIntent {
    ToggleClipLoopIntent(std::int64_t track, std::int64_t id) : ClipEditIntent(track), clipId(id) {}
    std::int64_t clipId;
};

struct SetClipVolumeIntent : ClipEditIntent {
    SetClipVolumeIntent(std::int64_t track, std::int64_t id, double db) : ClipEditIntent(track), clipId(id), gainDb(db) {}
    std::int64_t clipId;
    double gainDb;
};

struct ApplyFadeIntent : ClipEditIntent {
    ApplyFadeIntent(std::int64_t track, std::int64_t id, FadeSide s, double d) : ClipEditIntent(track), clipId(id), side(s), duration(d) {}
    std::int64_t clipId;
    FadeSide side;
    double duration;
};

struct DeleteTimeRangeIntent : ClipEditIntent {
    DeleteTimeRangeIntent(std::int64_t track, double a, double b, bool ripple)
        : ClipEditIntent(track), startSeconds(a), endSeconds(b), rippleEnabled(ripple) {}
    double startSeconds;
    double endSeconds;
    bool rippleEnabled;
};

// Point edits of clip envelopes and track volume automation.
struct PointEditIntent {
    explicit PointEditIntent(std::int64_t track) : trackIndex(track) {}
    virtual ~PointEditIntent() = default;
    virtual std::string text() const = 0;
    std::int64_t trackIndex;
};

struct ClipVolumeEnvelopeSetPoint : PointEditIntent {
    ClipVolumeEnvelopeSetPoint(std::int64_t track, std::int64_t id, std::int64_t index, double t, double db)
        : PointEditIntent(track), clipId(id), pointIndex(index), timeSeconds(t), valueDb(db) {}
    std::string text() const override;
    std::int64_t clipId;
    std::int64_t pointIndex;  // -1 adds a point
    double timeSeconds;
    double valueDb;
};

struct ClipVolumeEnvelopeRemovePoint : PointEditIntent {
    ClipVolumeEnvelopeRemovePoint(std::int64_t track, std::int64_t id, std::int64_t index) : PointEditIntent(track), clipId(id), pointIndex(index) {}
    std::string text() const override;
    std::int64_t clipId;
    std::int64_t pointIndex;
};

struct ClipPanEnvelopeSetPoint : PointEditIntent {
    ClipPanEnvelopeSetPoint(std::int64_t track, std::int64_t id, std::int64_t index, double t, double v)
        : PointEditIntent(track), clipId(id), pointIndex(index), timeSeconds(t), value(v) {}
    std::string text() const override;
    std::int64_t clipId;
    std::int64_t pointIndex;  // -1 adds a point
    double timeSeconds;
    double value;
};

struct ClipPanEnvelopeRemovePoint : PointEditIntent {
    ClipPanEnvelopeRemovePoint(std::int64_t track, std::int64_t id, std::int64_t index) : PointEditIntent(track), clipId(id), pointIndex(index) {}
    std::string text() const override;
    std::int64_t clipId;
    std::int64_t pointIndex;
};

struct VolumeAutomationSetPoint : PointEditIntent {
    VolumeAutomationSetPoint(std::int64_t track, std::int64_t index, double t, double db)
        : PointEditIntent(track), pointIndex(index), timeSeconds(t), valueDb(db) {}
    std::string text() const override;
    std::int64_t pointIndex;  // negative adds a point
    double timeSeconds;
    double valueDb;
};

struct VolumeAutomationClear : PointEditIntent {
    explicit VolumeAutomationClear(std::int64_t track) : PointEditIntent(track) {}
    std::string text() const override;
};

// ---- edit state, pending moves, batching ---------------------------------------------------

struct TimelineEditState {
    ToolMode toolMode = ToolMode::move;
    double timeSelectionStart = 0.0;
    double timeSelectionEnd = 0.0;
    bool hasTimeSelection = false;
    std::int64_t primaryClipId = 0;  // 0: none
    std::set<std::int64_t> selectedClipIds;
};

// Moves sent to the engine and not yet seen in its clip lists; each shows for at most five seconds.
class PendingClipMoves {
public:
    static constexpr std::int64_t kLifetimeMs = 5000;
    static constexpr double kSameStart = 0.000001;

    // What a list shows of a clip: enough to match it against a pending move.
    struct ClipKey {
        std::int64_t id;
        std::int64_t trackIndex;
        double timelineStart;
    };
    // The overlay of a list: which of its clips give way, and the clips shown instead (each from
    // the list's clip at source, or else from the pending clip, at the pending track and start).
    struct Overlay {
        struct Shown {
            std::optional<size_t> source;
            TimelineClip clip;
        };
        std::vector<bool> hidden;  // per clip of the list
        std::vector<Shown> shown;  // in the order the moves were set
    };

    void set(const TimelineClip& clip, std::int64_t nowMs);
    std::vector<TimelineClip> apply(std::vector<TimelineClip> clips, std::int64_t nowMs);
    // apply in two halves, for a caller that builds the list itself: drops the confirmed and
    // expired moves and tells what the rest change in a list of these keys.
    Overlay overlay(const std::vector<ClipKey>& keys, std::int64_t nowMs);
    void remove(std::int64_t clipId);
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }

private:
    struct Pending {
        std::int64_t id;
        TimelineClip clip;
        std::int64_t expiresAtMs;
    };
    std::vector<Pending> entries_;  // insertion order
};

// Collects the history steps of one gesture (everything queued in one turn of the event loop, or
// until flushed) into one history entry.
class GestureBatcher {
public:
    using LabelFor = std::function<std::string(const std::string& label, size_t count)>;

    GestureBatcher(std::string defaultLabel, std::string defaultType, history::HistoryManager& manager, platform::Scheduler& scheduler,
                   LabelFor labelFor, bool collapseSingle = false);
    ~GestureBatcher();
    GestureBatcher(const GestureBatcher&) = delete;
    GestureBatcher& operator=(const GestureBatcher&) = delete;

    void queue(history::HistoryStep step, std::optional<std::string> label = {}, std::optional<std::string> type = {});
    void flush();
    void dispose();  // drops collected steps without an entry
    bool idle() const { return steps_.empty(); }

private:
    const std::string defaultLabel_;
    const std::string defaultType_;
    history::HistoryManager& manager_;
    platform::Scheduler& scheduler_;
    LabelFor labelFor_;
    const bool collapseSingle_;
    std::vector<history::HistoryStep> steps_;
    std::shared_ptr<platform::ScheduledTask> flushTimer_;
    std::string currentLabel_;
    std::string currentType_;
    history::HistoryManager::Remover unsubscribe_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- the editor ----------------------------------------------------------------------------

class TimelineEditor {
public:
    using NowMs = std::function<std::int64_t()>;
    using Redraw = std::function<void()>;
    using UnsupportedIntent = std::function<void(const ClipEditIntent&)>;

    static constexpr double kSameTime = 0.000001;
    static constexpr std::chrono::milliseconds kViewCommitDelay{500};

    TimelineEditor(history::CommandHistory& history, platform::Scheduler& scheduler, NowMs nowMs, Redraw redraw,
                   UnsupportedIntent onUnsupportedIntent, TimelineStoreState& store);
    ~TimelineEditor();
    TimelineEditor(const TimelineEditor&) = delete;
    TimelineEditor& operator=(const TimelineEditor&) = delete;

    // False only for a stretch, which the editor does not carry out.
    bool sendClipEdit(const ClipEditIntent& intent);
    void pasteClip(const TimelineClip& clip, std::int64_t trackIndex, double timelineStart, const std::string& label = "Paste Clip");
    void updateLocalClipFade(std::int64_t clipId, std::optional<double> fadeIn, std::optional<double> fadeOut);
    // Opens a gap of silence at a time on every track but the ambience track, as one history entry.
    void rippleInsertAllTracks(double at, double length);

    // Throw std::invalid_argument for an intent of another kind.
    void sendClipVolumeEnvelopeEdit(const PointEditIntent& intent);
    void sendClipPanEnvelopeEdit(const PointEditIntent& intent);
    void sendVolumeAutomationEdit(const PointEditIntent& intent);

    // The clips as the user sees them: the store with pending moves and previews laid over it, the
    // primary selected clip last. A new list on every call.
    std::vector<TimelineClip> getClips();
    TimelineClip toTimelineClip(const ClipDto& record) const;

    void previewClip(std::int64_t clipId, const ClipPatch& patch);
    void clearPreview();

    void attachTimeline(Timeline& timeline);
    void onViewportChanged(SampleRange oldRange, SampleRange newRange);
    void flushPendingMoveHistory();
    void flushPendingEnvelopeHistory();
    void flushPendingViewportHistory();
    void flushAllPending();
    void dispose();

    // The history the editor records into; gestures with entries of their own use it too.
    history::CommandHistory& commandHistory() { return history_; }

    TimelineStoreState& store;
    PendingClipMoves pendingMoves;
    TimelineEditState editState;

private:
    using Cmd = history::EngineCommand;
    using RemoveCmd = Cmd (*)(std::int64_t track, std::int64_t clipId, std::int64_t pointIndex);
    void send(const Cmd& command);
    void pushClipCommand(const std::string& label, history::Action undo, history::Action redo);
    std::optional<TimelineClip> clipById(std::int64_t id);
    template <typename F>
    void forEachClip(std::int64_t id, F&& action);
    std::vector<history::ClipRef> clipRefsOn(std::int64_t track) const;
    history::ClipsOnTrack clipsOnTrack() const;
    std::int64_t maxKnownClipId() const;
    static TimelineClip snapshotOf(const TimelineClip& clip);
    void fillClip(TimelineClip& clip, const ClipDto& record) const;
    void appendClip(std::vector<TimelineClip>& list, const ClipDto& record) const;
    void attachClipData(TimelineClip& clip) const;
    void redraw();
    void scheduleOverlayRepaint();

    void moveClip(const MoveClipIntent& intent, const std::optional<TimelineClip>& clip);
    void moveClipToTrack(const MoveClipToTrackIntent& intent, const std::optional<TimelineClip>& clip);
    void crossfade(const CrossfadeClipsIntent& intent);
    void split(const SplitClipAtIntent& intent);
    void deleteClip(const DeleteClipIntent& intent, const std::optional<TimelineClip>& clip);
    void toggleLoop(const ToggleClipLoopIntent& intent, const std::optional<TimelineClip>& clip);
    void setClipVolume(const SetClipVolumeIntent& intent, const std::optional<TimelineClip>& clip);
    void applyFade(const ApplyFadeIntent& intent, const std::optional<TimelineClip>& clip);
    void setLocalGain(std::int64_t id, double linear);

    void deleteTimeRange(const DeleteTimeRangeIntent& intent);
    std::vector<std::int64_t> rippleTracks() const;
    template <typename P, typename Make, typename SetCmd>
    void envelopeSetPoint(std::map<std::int64_t, std::vector<P>>& lists, std::int64_t track, std::int64_t clipId, std::int64_t index,
                          Make make, SetCmd setCmd, RemoveCmd removeCmd, std::string label, std::string type);
    template <typename P, typename SetCmd>
    void envelopeRemovePoint(std::map<std::int64_t, std::vector<P>>& lists, std::int64_t track, std::int64_t clipId, std::int64_t index,
                             SetCmd setCmd, RemoveCmd removeCmd, std::string label, std::string type);

    void recreateClip(const TimelineClip& snapshot, const std::shared_ptr<history::ClipIdAlias>& alias);
    std::vector<Cmd> envelopeRestoreAfterJoin(const TimelineClip& clip, double t) const;
    void commitViewport();

    history::CommandHistory& history_;
    platform::Scheduler& scheduler_;
    NowMs nowMs_;
    Redraw redraw_;
    UnsupportedIntent onUnsupportedIntent_;
    std::map<std::int64_t, ClipPatch> previews_;
    GestureBatcher moveBatcher_;
    GestureBatcher envelopeBatcher_;
    GestureBatcher deleteBatcher_;
    Timeline* timeline_ = nullptr;
    history::DragCoalescer<SampleRange> viewportCoalescer_;
    std::shared_ptr<platform::ScheduledTask> viewportTimer_;
    std::optional<SampleRange> pendingViewport_;
    std::shared_ptr<platform::ScheduledTask> overlayRepaint_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool disposed_ = false;
};

// The linear gain the editor shows for a clip volume in dB: silent at −70 dB and below, and never
// above +12 dB, as the engine clamps it.
double clipGainFromDb(double gainDb);

}  // namespace qm::timeline
