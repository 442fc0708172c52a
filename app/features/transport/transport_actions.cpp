#include "transport/transport_actions.h"

#include "state/app_providers.h"

#include <map>
#include <utility>

namespace qm::transport {

std::string toString(RedoTakeKind kind) {
    switch (kind) {
        case RedoTakeKind::redoRoll: return "RedoTakeKind.redoRoll";
        case RedoTakeKind::redo: return "RedoTakeKind.redo";
        case RedoTakeKind::redoAndStop: return "RedoTakeKind.redoAndStop";
    }
    return {};
}

std::string toString(TransportKeyAction action) {
    switch (action) {
        case TransportKeyAction::none: return "TransportKeyAction.none";
        case TransportKeyAction::record: return "TransportKeyAction.record";
        case TransportKeyAction::stopOrTogglePlay: return "TransportKeyAction.stopOrTogglePlay";
    }
    return {};
}

const char* redoLabel(RedoTakeKind kind) {
    switch (kind) {
        case RedoTakeKind::redoRoll: return "Redo Roll";
        case RedoTakeKind::redo: return "Redo";
        case RedoTakeKind::redoAndStop: return "Redo & Stop";
    }
    return "";
}

TransportActions::TransportActions(history::CommandSink& sink, ReadState readState, std::function<bool()> anyMidiArmed)
    : sink_(sink), readState_(std::move(readState)), anyMidiArmed_(std::move(anyMidiArmed)) {
    if (auto s = readState_()) wantedPlaying_ = s->transport->timelinePlaying;
}

void TransportActions::send(const std::string& name, history::CommandFields fields) {
    sink_.dispatch(history::EngineCommand(name, std::move(fields)));
}

void TransportActions::setHint(std::optional<std::string> text) {
    if (hint_ == text) return;
    hint_ = std::move(text);
    Q_EMIT changed();
}

void TransportActions::checkArmed() {
    const auto s = readState_();
    const auto& tracks = *s->tracks->tracks;
    bool armed = anyMidiArmed_ && anyMidiArmed_();
    for (const auto& t : tracks) armed = armed || t.armed;
    if (armed) setHint(std::nullopt);
    else setHint(std::string(tracks.empty() ? kHintNoTracks : kHintNoArmed));
}

void TransportActions::startRecording() {
    checkArmed();
    send("C2S_StartRecording");
}

void TransportActions::stopRecording() {
    setHint(std::nullopt);
    send("C2S_StopRecording");
}

void TransportActions::togglePlay() {
    wantedPlaying_ = !wantedPlaying_;
    send("C2S_SetTimelinePlaying", {{"value", wantedPlaying_}});
}

void TransportActions::stop() {
    if (readState_()->transport->recording) {
        stopRecording();
        return;
    }
    wantedPlaying_ = false;
    send("C2S_SetTimelinePlaying", {{"value", false}});
}

void TransportActions::redoPress(RedoTakeKind kind) {
    if (redoHeld_) return;
    redoHeld_ = true;
    switch (kind) {
        case RedoTakeKind::redoRoll: send("C2S_RedoTakeWithRoll"); break;
        case RedoTakeKind::redo: send("C2S_RedoTake"); break;
        case RedoTakeKind::redoAndStop: send("C2S_RedoTakeAndStop"); break;
    }
}

void TransportActions::redoRelease() {
    if (!redoHeld_) return;
    redoHeld_ = false;
    send("C2S_BadTakeUp");
}

TransportKeyAction TransportActions::onKey(bool numpadEnter, bool isRepeat, bool shift, bool space) {
    const auto s = readState_();
    const auto& name = s->project->currentName;
    if (!s->transport->running || !name || name->empty() || isRepeat) return TransportKeyAction::none;
    const bool recording = s->transport->recording;
    TransportKeyAction action = TransportKeyAction::none;
    if (numpadEnter || (space && shift)) action = recording ? TransportKeyAction::none : TransportKeyAction::record;
    else if (space) action = TransportKeyAction::stopOrTogglePlay;
    if (action == TransportKeyAction::record) startRecording();
    else if (action == TransportKeyAction::stopOrTogglePlay) recording ? stopRecording() : togglePlay();
    return action;
}

bool handleKeyOnce(const void* owner, std::uint64_t stamp, const std::function<bool()>& handler) {
    static std::map<const void*, std::pair<std::uint64_t, bool>> last;
    auto it = last.find(owner);
    if (it != last.end() && it->second.first == stamp) return it->second.second;
    const bool result = handler();
    last[owner] = {stamp, result};
    return result;
}

const state::Provider<std::shared_ptr<std::function<bool()>>> anyMidiArmedProvider{
    "anyMidiArmedProvider", [](state::Ref&) { return std::make_shared<std::function<bool()>>(); }};

const state::Provider<std::shared_ptr<TransportActions>> transportActionsProvider{"transportActionsProvider", [](state::Ref& r) {
    auto sink = r.watch(state::commandSinkProvider);
    auto store = r.read(state::appStoreProvider);
    auto midiArmed = r.read(anyMidiArmedProvider);
    auto actions = std::make_shared<TransportActions>(
        *sink, [store] { return store->state(); }, [midiArmed] { return *midiArmed && (*midiArmed)(); });
    // The actions refer to the sink: it lives as long.
    return std::shared_ptr<TransportActions>(actions.get(), [actions, sink](auto*) mutable {
        actions.reset();
        sink.reset();
    });
}};

}  // namespace qm::transport
