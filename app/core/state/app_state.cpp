#include "state/app_state.h"

#include <charconv>

namespace qm::state {

std::string trackSlotKey(std::int64_t trackIndex, std::int64_t slotIndex) {
    return std::to_string(trackIndex) + ":" + std::to_string(slotIndex);
}

std::optional<std::int64_t> slotKeyTrack(const std::string& key) {
    const auto colon = key.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::int64_t t = 0;
    auto [p, ec] = std::from_chars(key.data(), key.data() + colon, t);
    if (ec != std::errc() || p != key.data() + colon) return std::nullopt;
    return t;
}

AppStatePtr createInitialState() {
    // Holders that a reset takes from a fresh tree are shared constants: they never change.
    static const auto connection = std::make_shared<const ConnectionInfoState>();
    static const auto engine = std::make_shared<const EngineState>();
    static const auto devices = std::make_shared<const DevicesState>();
    static const auto tracks = std::make_shared<const TracksState>();
    static const auto buses = std::make_shared<const BusesState>();
    static const auto fxChain = std::make_shared<const FxChainState>();
    static const auto masterVoice = std::make_shared<const MasterVoiceState>();
    static const auto pluginCatalog = std::make_shared<const PluginCatalogState>();
    static const auto pluginEditors = std::make_shared<const PluginEditorsState>();
    static const auto presets = std::make_shared<const PresetsState>();
    static const auto chainPresets = std::make_shared<const ChainPresetsState>();
    static const auto mixer = std::make_shared<const MixerState>();
    static const auto meters = std::make_shared<const MetersState>();
    static const auto transport = std::make_shared<const TransportState>();
    static const auto project = std::make_shared<const ProjectState>();
    static const auto exportState = std::make_shared<const ExportState>();
    static const auto timeline = std::make_shared<const TimelineState>();
    static const auto liveSession = std::make_shared<const LiveSessionState>();

    auto s = std::make_shared<AppState>();
    s->connection = connection;
    s->engine = engine;
    s->devices = devices;
    s->tracks = tracks;
    s->buses = buses;
    s->fxChain = fxChain;
    s->masterVoice = masterVoice;
    s->pluginCatalog = pluginCatalog;
    s->pluginEditors = pluginEditors;
    s->presets = presets;
    s->chainPresets = chainPresets;
    s->mixer = mixer;
    s->meters = meters;
    s->transport = transport;
    s->project = project;
    s->exportState = exportState;
    s->timeline = timeline;
    auto foley = std::make_shared<FoleyState>();
    foley->pads = std::make_shared<const std::vector<proto::FoleyPadConfigDto>>(9);
    s->foley = foley;
    s->liveSession = liveSession;
    return s;
}

}  // namespace qm::state
