#pragma once
// The transport's command object: record, stop, play, hold-to-redo and the transport keys, each
// turned into exactly the engine messages they stand for. One per app; the bar and the key
// handlers share it.

#include "history/engine_command.h"
#include "state/app_state.h"
#include "state/provider.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qm::transport {

enum class RedoTakeKind { redoRoll, redo, redoAndStop };
enum class TransportKeyAction { none, record, stopOrTogglePlay };

// "RedoTakeKind.redoRoll", "TransportKeyAction.record".
std::string toString(RedoTakeKind kind);
std::string toString(TransportKeyAction action);
const char* redoLabel(RedoTakeKind kind);

inline constexpr const char* kHintNoTracks = "No track to record into: add a track and arm it first.";
inline constexpr const char* kHintNoArmed =
    "No track is armed: recording goes to the first track. Arm the track you want to record into.";

class TransportActions : public state::Notifier {
    Q_OBJECT
public:
    using ReadState = std::function<state::AppStatePtr()>;
    TransportActions(history::CommandSink& sink, ReadState readState, std::function<bool()> anyMidiArmed = {});

    void startRecording();
    void stopRecording();
    void togglePlay();
    // Stops recording while recording, else stops the timeline.
    void stop();
    void redoPress(RedoTakeKind kind);
    void redoRelease();
    void dismissHint() { setHint(std::nullopt); }
    // Decides and carries out a transport key (see TransportKeyboardHandler).
    TransportKeyAction onKey(bool numpadEnter, bool isRepeat, bool shift, bool space);

    // The hint about recording without an armed track; `changed` says when it changes.
    const std::optional<std::string>& hint() const { return hint_; }
    bool redoHeld() const { return redoHeld_; }
    bool wantedPlaying() const { return wantedPlaying_; }
    history::CommandSink& sink() { return sink_; }
    state::AppStatePtr readState() const { return readState_(); }

private:
    void checkArmed();
    void setHint(std::optional<std::string> text);
    void send(const std::string& name, history::CommandFields fields = {});

    history::CommandSink& sink_;
    ReadState readState_;
    std::function<bool()> anyMidiArmed_;
    bool wantedPlaying_ = false;
    bool redoHeld_ = false;
    std::optional<std::string> hint_;
};

// Runs handler once per key event and owner: a second call with the same stamp answers the first
// result. Stamps come from the HardwareKeyboard, one per key event.
bool handleKeyOnce(const void* owner, std::uint64_t stamp, const std::function<bool()>& handler);

// Whether any MIDI track is armed; the MIDI recording side binds it while it lives.
extern const state::Provider<std::shared_ptr<std::function<bool()>>> anyMidiArmedProvider;
extern const state::Provider<std::shared_ptr<TransportActions>> transportActionsProvider;

}  // namespace qm::transport
