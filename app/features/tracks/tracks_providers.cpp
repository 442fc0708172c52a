#include "tracks/tracks_providers.h"

#include "state/app_providers.h"
#include "transport/transport_actions.h"

namespace qm::tracks {

void PanLaneNotifier::toggle(std::int64_t index) {
    auto next = open_;
    if (!next.erase(index)) next.insert(index);
    replace(std::move(next));
}

void PanLaneNotifier::replace(std::set<std::int64_t> open) {
    if (open == open_) return;
    open_ = std::move(open);
    Q_EMIT changed();
}

const state::Provider<timeline::RowEntries> rowEntriesProvider{"rowEntriesProvider", [](state::Ref& r) {
    const auto& tracks = r.watch(state::trackListProvider);
    const auto& buses = r.watch(state::busesProvider);
    return timeline::buildRowEntries(*tracks, *buses->buses);
}};

const state::Provider<std::shared_ptr<PanLaneNotifier>> panLaneExpandedProvider{"panLaneExpandedProvider", [](state::Ref& r) {
    auto lanes = std::make_shared<PanLaneNotifier>();
    auto* container = &r.container();
    container->listen(state::sessionEpochProvider, lanes.get(), [raw = lanes.get()](std::int64_t) { raw->replace({}); });
    return lanes;
}};

const state::Provider<std::shared_ptr<TrackHistory>> trackHistoryProvider{
    "trackHistoryProvider", [](state::Ref& r) { return std::make_shared<TrackHistory>(r.watch(state::commandHistoryProvider)); }};

const state::Provider<std::shared_ptr<TracksActions>> tracksActionsProvider{"tracksActionsProvider", [](state::Ref& r) {
    auto history = r.watch(trackHistoryProvider);
    auto store = r.read(state::appStoreProvider);
    auto* container = &r.container();
    return std::make_shared<TracksActions>(
        history, [store] { return store->state(); },
        [store](const std::function<state::AppStatePtr(const state::AppStatePtr&)>& fn) { store->update(fn); },
        [container] { container->read(transport::transportActionsProvider)->dismissHint(); });
}};

}  // namespace qm::tracks

#include "tracks/midi_track_session.h"

namespace qm::tracks {

const state::Provider<std::shared_ptr<MidiTrackSession>> midiTrackSessionProvider{
    "midiTrackSessionProvider", [](state::Ref&) { return std::shared_ptr<MidiTrackSession>(); }};
const state::Provider<std::shared_ptr<MidiArrangement>> midiArrangementProvider{
    "midiArrangementProvider", [](state::Ref&) { return std::shared_ptr<MidiArrangement>(); }};
const state::Provider<std::shared_ptr<AmbientInstrument>> ambientInstrumentProvider{
    "ambientInstrumentProvider", [](state::Ref&) { return std::shared_ptr<AmbientInstrument>(); }};
const state::Provider<std::shared_ptr<MidiMenuServices>> midiMenuServicesProvider{
    "midiMenuServicesProvider", [](state::Ref&) { return std::make_shared<MidiMenuServices>(); }};

}  // namespace qm::tracks
