#pragma once
// The engine side of the arrangement canvas. It owns the editor's mirror of the engine timeline,
// the clip editor, the canvas's input controller and view model and the recording capture; it
// reconciles every new app state into them, asks the engine for missing clip lists and peaks,
// turns a recording into one undo step, imports audio files and tells the panel when to repaint.

#include "connection/broadcast.h"
#include "history/command_history.h"
#include "platform/scheduler.h"
#include "state/app_state.h"
#include "state/provider.h"
#include "timeline/cut_and_fill.h"
#include "timeline/recording_history.h"
#include "timeline/timeline_editor.h"
#include "timeline_canvas/peak_cache_feed.h"
#include "timeline_canvas/timeline_input_controller.h"
#include "timeline_canvas/timeline_view_model.h"
#include "timeline_panel/timeline_store_sync.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm::timeline_panel {

// The script panel's state as the timeline reads it: the line being read and the script line of
// each recorded clip (clip id in decimal to line index).
struct ScriptState {
    std::int64_t activeSegmentIndex = 0;
    std::map<std::string, std::int64_t> clipLineMap;
};

class ScriptStateRepository {
public:
    virtual ~ScriptStateRepository() = default;
    virtual ScriptState load() = 0;
    virtual void save(const ScriptState& state) = 0;
};

// A file to import: its name and a reader of its bytes (which may throw).
struct ImportFile {
    std::string name;
    std::function<protocol::Bytes()> read;
};

using UploadDone = std::function<void(const protocol::S2C_UploadAudioResult&)>;
using UploadFn = std::function<void(const std::string& name, const protocol::Bytes& bytes, UploadDone done)>;

class TimelinePanelController : public state::Notifier {
    Q_OBJECT
public:
    using ClockMs = std::function<std::int64_t()>;
    using StateTest = std::function<bool(const state::AppState&)>;
    using StateDone = std::function<void(std::optional<std::string> error)>;
    using MessageDone = std::function<void(protocol::MessagePtr message)>;

    static constexpr std::chrono::milliseconds kStateTimeout{8000};
    static constexpr std::chrono::milliseconds kMessageTimeout{8000};
    static constexpr std::chrono::milliseconds kClipTimeout{5000};
    static constexpr std::int64_t kLocalSeekMs = 300;
    static constexpr std::chrono::milliseconds kCaptureDelay{350};

    struct Inputs {
        std::shared_ptr<history::CommandHistory> history;
        connection::Broadcast<protocol::MessagePtr>* messages = nullptr;
        std::function<state::AppStatePtr()> readState;
        std::shared_ptr<ScriptStateRepository> scriptRepository;
        UploadFn upload;
        platform::Scheduler* scheduler = nullptr;
        ClockMs clock;  // milliseconds since the epoch
    };

    explicit TimelinePanelController(Inputs inputs);
    ~TimelinePanelController() override;

    // ---- state
    void onAppState(const state::AppStatePtr& state);
    void syncExpandedAutomation(const std::set<std::int64_t>& tracks);
    // Calls done with none once ready holds for the app state, or with "timed out waiting for
    // engine state" / "disposed".
    void waitForState(StateTest ready, StateDone done, std::chrono::milliseconds timeout = kStateTimeout);
    // Calls done with the next message that passes the test, or with null after 8 s.
    void nextMessage(std::function<bool(const protocol::ProtocolMessage&)> test, MessageDone done);
    void dispose();
    bool disposed() const { return disposed_; }

    // ---- derived values
    int sampleRate() const;
    state::AppStatePtr appState() const;
    std::vector<timeline::TimelineClip> getClips() { return input().clips(); }
    timeline::TimelineEditState& editState() { return editor->editState; }
    bool timelineDragActive() const { return input_ && input_->dragActive(); }
    std::optional<timeline::TimelineClip> clipById(std::int64_t id);
    const std::set<std::int64_t>& expandedAutomationTracks() const { return expanded_; }

    // ---- panel commands
    void seek(std::int64_t sample);
    void play();
    void pause();
    timeline::ToolMode toolMode() const { return editor->editState.toolMode; }
    void setToolMode(timeline::ToolMode mode) { input().setToolMode(mode); }
    void zoomIn();
    void zoomOut();
    void zoomFit();
    void zoomSelection();
    void zoomToSeconds(double start, double end);
    bool insertSelectionGap();
    bool deleteTimeSelection(bool ripple);
    bool selectAndScrollToClip(std::int64_t id);
    void scrollTimelineToSample(std::int64_t sample);
    std::optional<timeline::TimelineClip> clipAtCanvasPoint(double x, double y);
    void toggleFillGaps();
    void selectMixerTarget(std::int64_t trackIndex);
    bool onKey(const std::string& key);
    // The clip hover overlay: it follows the hovered clip, or stays on a pinned one; a hold (a
    // fade handle being dragged) keeps the pin until it is released.
    void pinOverlay(std::int64_t clipId);
    void unpinOverlay();
    void holdOverlay(std::int64_t clipId);
    void releaseOverlay();
    std::optional<std::int64_t> overlayClipId() const;

    // ---- import
    // Uploads and imports the files one after another on a track from a time, each 0.05 s after
    // the previous one's start when the duration is unknown; one history entry "Import Audio".
    void importFiles(std::vector<ImportFile> files, std::int64_t trackIndex, double seconds, std::function<void(int imported)> done = {});
    bool importRunning() const { return importRunning_; }
    // Cut-and-fill with one file: replaces the audio at the time on every cut track, the file on
    // the given track and recorded room tone on the others. Refused (false) while one runs.
    void runCutAndFill(ImportFile file, std::int64_t trackIndex, double seconds, std::function<void(bool)> done = {});
    bool cutAndFillRunning() const { return cutAndFillRunning_; }
    // The recorded-take crossfade of the recording preferences (third entry, 30 ms without one), in seconds.
    double cutAndFillFadeSeconds() const;
    void delay(std::chrono::milliseconds wait, std::function<void()> done);
    history::CommandPtr lastImportCommand() const { return lastImportCommand_; }

    // ---- owned parts
    timeline_canvas::TimelineViewModel viewModel;
    timeline::TimelineStoreState store;
    timeline_canvas::TimelineInputController& input();
    timeline_canvas::PeakCacheFeed& peakFeed();
    std::unique_ptr<timeline::TimelineEditor> editor;
    std::unique_ptr<timeline::RecordingHistoryCapture> recordingCapture;

    // ---- callbacks the view sets
    std::function<void(const std::string& text, bool error)> onNotice;
    std::function<void()> onSessionReset;
    std::function<void(double top, double height)> onRevealRow;
    std::function<void(const std::set<std::int64_t>&)> onExpandedAutomationChanged;

private:
    friend class CutAndFillEnv;
    struct StateWaiter {
        std::uint64_t id;
        StateTest ready;
        StateDone done;
        std::shared_ptr<platform::ScheduledTask> timer;
    };
    struct MessageWaiter {
        std::uint64_t id;
        std::function<bool(const protocol::ProtocolMessage&)> test;
        MessageDone done;
        std::shared_ptr<platform::ScheduledTask> timer;
    };

    void send(const history::EngineCommand& command);
    void notice(const std::string& text);
    void redraw();
    void onMessage(const protocol::MessagePtr& message);
    bool recentLocalSeek() const;

    // reconciliation
    void resetSession();
    void onTracksChanged(const state::AppState& state);
    void syncTrackHeights(const state::AppState& state);
    void remapExpandedLanes(const state::AppState& state);
    void applyRowOrder(const state::AppState& state);
    void applyExpanded();
    void onTransportChanged(const state::AppState& state);
    void updateLiveRecordingAnchor(const state::AppState& state, bool recording, double position);
    void onTimelineChanged(const state::AppState& state);
    void growTotalLengthTo(const state::AppState& state, std::int64_t minimum);
    void tagRecordedClipsWithScriptLine(const state::AppState& state);
    void pushRenderState(const state::AppState& state);
    bool playbackAnimating(const state::AppState& state) const;

    // import
    void importNext(std::shared_ptr<struct ImportRun> run);
    void startImport(std::function<void()> start);
    void importDone();
    void finishImport(std::shared_ptr<struct ImportRun> run);

    Inputs in_;
    std::unique_ptr<TimelineStoreSync> sync_;
    std::unique_ptr<timeline_canvas::TimelineInputController> input_;
    std::unique_ptr<timeline_canvas::PeakCacheFeed> peakFeed_;
    bool disposed_ = false;
    state::AppStatePtr last_;
    bool defaultWidthApplied_ = false;
    std::int64_t lastLocalSeek_ = -1'000'000;
    std::optional<std::int64_t> totalLengthFloor_;
    std::set<std::int64_t> expanded_;
    std::vector<StateWaiter> stateWaiters_;
    std::vector<MessageWaiter> messageWaiters_;
    std::uint64_t nextWaiter_ = 0;
    bool wasRecording_ = false;
    std::optional<double> liveRecordingAnchor_;
    std::optional<std::int64_t> lastFollowedPlayhead_;
    bool tagPending_ = false;
    std::optional<std::map<std::int64_t, const void*>> clipMapSnapshot_;
    std::int64_t contentEnd_ = 0;
    std::vector<std::uint32_t> knownTrackIds_;
    std::string rowOrderKey_;
    bool cutAndFillRunning_ = false;
    bool recordingByCutAndFill_ = false;
    std::optional<std::int64_t> cutAndFillRecordRequestMs_;
    bool importRunning_ = false;
    std::optional<std::int64_t> pinnedOverlay_;
    int overlayHolds_ = 0;
    std::vector<std::function<void()>> queuedImports_;
    std::unique_ptr<timeline::CutAndFill> cutAndFill_;
    std::unique_ptr<timeline::CutAndFillEnvironment> cutAndFillEnv_;
    history::CommandPtr lastImportCommand_;
    history::HistoryManager::Remover removeHistoryListener_;
    int messageSubscription_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "7:0,9:1,|,2:0": track ids and orders, then bus ids and orders.
std::string rowOrderKey(const state::AppState& state);
// The expanded lane indices after the track list changed from old to new ids.
std::set<std::int64_t> remapExpandedLanes(const std::set<std::int64_t>& expanded, const std::vector<std::uint32_t>& oldIds,
                                          const std::vector<std::uint32_t>& newIds);

}  // namespace qm::timeline_panel
