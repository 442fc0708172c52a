#pragma once
// The app's single immutable tree of engine-derived state. Every holder is a value that never
// changes after it is built; a change builds new holders along the changed path and shares the
// rest, so "changed" is always "another object" and watchers compare pointers. Messages and their
// records are stored as received (shared, never copied or modified).

#include "protocol/messages.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::state {

namespace proto = qm::protocol;

template <class T>
using Ptr = std::shared_ptr<const T>;  // null: absent

// An immutable list; the shared empty list for "none yet".
template <class T>
using List = std::shared_ptr<const std::vector<T>>;

template <class T>
const List<T>& emptyList() {
    static const List<T> empty = std::make_shared<const std::vector<T>>();
    return empty;
}

// A list that lives inside a received message: shares the message, copies nothing.
template <class T, class M>
List<T> listOf(const std::shared_ptr<const M>& owner, const std::vector<T>& inside) {
    return List<T>(owner, &inside);
}

// An immutable insertion-ordered map: a replaced key keeps its position, a new key goes last.
// Maps here are small (per track, per slot, per job), so a vector of pairs is the fastest form.
template <class K, class V>
class OrderedMap {
public:
    using Entry = std::pair<K, V>;
    OrderedMap() = default;
    explicit OrderedMap(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    const V* find(const K& key) const {
        for (const auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    bool contains(const K& key) const { return find(key) != nullptr; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

    // For builders of a new map before it is shared.
    void set(const K& key, V value) {
        for (auto& e : entries_)
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        entries_.emplace_back(key, std::move(value));
    }
    bool erase(const K& key) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->first == key) {
                entries_.erase(it);
                return true;
            }
        return false;
    }

private:
    std::vector<Entry> entries_;
};

template <class K, class V>
using Map = std::shared_ptr<const OrderedMap<K, V>>;

template <class K, class V>
const Map<K, V>& emptyMap() {
    static const Map<K, V> empty = std::make_shared<const OrderedMap<K, V>>();
    return empty;
}

// Always a new map, even when the value is the same.
template <class K, class V>
Map<K, V> withEntry(const Map<K, V>& map, const K& key, V value) {
    auto next = std::make_shared<OrderedMap<K, V>>(*map);
    next->set(key, std::move(value));
    return next;
}

// The same map when the key is absent.
template <class K, class V>
Map<K, V> withoutKey(const Map<K, V>& map, const K& key) {
    if (!map->contains(key)) return map;
    auto next = std::make_shared<OrderedMap<K, V>>(*map);
    next->erase(key);
    return next;
}

// The copy operation of every holder: a new object with the mutator's changes. Assigning an
// optional field its empty value clears it; fields the mutator leaves alone are kept.
template <class T, class F>
std::shared_ptr<const T> copyWith(const std::shared_ptr<const T>& from, F&& mutate) {
    auto next = std::make_shared<T>(*from);
    mutate(*next);
    return next;
}

// "2:0": the key of every per-effect-slot map.
std::string trackSlotKey(std::int64_t trackIndex, std::int64_t slotIndex);
// The track index of a slot key, or none.
std::optional<std::int64_t> slotKeyTrack(const std::string& key);

struct ConnectionInfoState {
    std::int64_t pluginFaults = 0;
    std::string lastPluginFault;
    bool connected = false;
    std::optional<bool> protocolVersionOk;
    Ptr<proto::S2C_Error> lastError;
};

struct EngineState {
    bool running = false;
    double sampleRate = 0.0;
    std::int64_t blockFrames = 0;
    std::string error;
};

struct DevicesState {
    List<proto::DeviceInfoDto> devices = emptyList<proto::DeviceInfoDto>();
    std::string lastUsedInputDeviceName;
    std::int64_t lastUsedInputChannel = 0;
    std::string lastUsedOutputDeviceName;
    std::int64_t lastUsedOutputChannel = 0;
};

struct TracksState {
    std::int64_t selectedIndex = 0;
    std::int64_t armedIndex = 0;
    List<proto::TrackInfoDto> tracks = emptyList<proto::TrackInfoDto>();
};

struct BusesState {
    List<proto::BusInfoDto> buses = emptyList<proto::BusInfoDto>();
};

struct FxChainState {
    Map<std::int64_t, Ptr<proto::S2C_FxChainSnapshot>> byTrackIndex = emptyMap<std::int64_t, Ptr<proto::S2C_FxChainSnapshot>>();
    Map<std::string, proto::Bytes> pluginStates = emptyMap<std::string, proto::Bytes>();
    Ptr<proto::S2C_FxLoadResult> lastLoadResult;
};

struct MasterVoiceState {
    Map<std::int64_t, Ptr<proto::S2C_MasterVoiceSnapshot>> byTrackIndex =
        emptyMap<std::int64_t, Ptr<proto::S2C_MasterVoiceSnapshot>>();
};

struct PluginCatalogState {
    std::optional<std::string> diagnostics;
    bool scanning = false;
    List<proto::PluginDescriptorDto> plugins = emptyList<proto::PluginDescriptorDto>();
};

// A set of slot keys, insertion-ordered.
using SlotSet = Map<std::string, bool>;

struct PluginEditorsState {
    SlotSet openSlots = emptyMap<std::string, bool>();
    Ptr<proto::S2C_PluginEditorState> lastError;
    Ptr<proto::S2C_EditorPresetAction> presetAction;
    std::int64_t presetActionSeq = 0;
};

struct PresetsState {
    Map<std::string, Ptr<proto::S2C_PresetList>> bySlotKey = emptyMap<std::string, Ptr<proto::S2C_PresetList>>();
    Ptr<proto::S2C_PresetOpResult> lastOpResult;
};

struct ChainPresetsState {
    List<std::string> names = emptyList<std::string>();
    bool namesLoaded = false;
    Ptr<proto::S2C_ChainPresetOpResult> lastOpResult;
};

struct MixerState {
    double inputGainDb = 0.0;
};

struct MetersState {
    double inputPeakDbfs = -120.0;
    double outputPeakDbfs = -120.0;
    double sttPeakDbfs = -120.0;
    double momentaryLufs = -70.0;
    double integratedLufs = -70.0;
    double truePeakDbfs = -120.0;
    List<float> trackPeakDbfs = emptyList<float>();
    List<bool> trackFillActive = emptyList<bool>();

    bool trackFilling(std::int64_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < trackFillActive->size() && (*trackFillActive)[index];
    }
};

struct TransportState {
    bool running = false;
    bool recording = false;
    std::int64_t capturedSamples = 0;
    std::int64_t cursorPosition = 0;
    std::int64_t lastCommittedPoint = 0;
    std::int64_t transportMode = 0;
    std::int64_t badTakeState = 0;
    double sampleRate = 48000.0;
    std::int64_t recordingGeneration = 0;
    double timelinePlayheadSeconds = 0.0;
    bool timelinePlaying = false;
    std::string audioTitle;
    std::int64_t audioDropouts = 0;
    bool fxMonitorEnabled = false;
    std::int64_t readAheadMisses = 0;
    List<proto::TakeInfoDto> takes = emptyList<proto::TakeInfoDto>();
    Ptr<proto::S2C_StartRecordingResult> lastStartRecordingResult;
    Ptr<proto::S2C_UndoResult> lastUndoResult;
    std::int64_t undoResultSerial = 0;
    bool livestreamActive = false;
    bool livestreamPending = false;
    List<std::string> livestreamLog = emptyList<std::string>();  // at most 30 lines, oldest first
    std::string lastLivestreamError;
    std::int64_t livestreamStateSeq = 0;
    std::int64_t broadcastMixMode = 1;
};

struct ProjectState {
    List<std::string> names = emptyList<std::string>();
    std::optional<List<proto::ProjectSummary>> summaries;
    Ptr<proto::S2C_ProjectOpResult> lastOpResult;
    std::int64_t opResultSerial = 0;  // +1 each time a present result is stored (storeOpResult)
    std::optional<std::string> currentName;

    // Stores a result (null clears it); a present one raises the serial.
    void storeOpResult(Ptr<proto::S2C_ProjectOpResult> result) {
        if (result) ++opResultSerial;
        lastOpResult = std::move(result);
    }
};

struct ExportState {
    bool exporting = false;
    Ptr<proto::S2C_ExportResult> lastResult;
    Map<std::int64_t, proto::ExportJobInfo> jobs = emptyMap<std::int64_t, proto::ExportJobInfo>();
};

struct TimelineState {
    Ptr<proto::S2C_WaveformPeak> lastWaveformPeak;
    Map<std::int64_t, Ptr<proto::S2C_AudioBufferPeaks>> bufferPeaks = emptyMap<std::int64_t, Ptr<proto::S2C_AudioBufferPeaks>>();
    Ptr<proto::S2C_ImportAudioResult> lastImportResult;
    Map<std::int64_t, List<proto::ClipDto>> clipsByTrack = emptyMap<std::int64_t, List<proto::ClipDto>>();
    Map<std::int64_t, List<proto::PanAutomationPointDto>> panAutomationByTrack =
        emptyMap<std::int64_t, List<proto::PanAutomationPointDto>>();
    Map<std::int64_t, List<proto::VolumeAutomationPointDto>> volumeAutomationByTrack =
        emptyMap<std::int64_t, List<proto::VolumeAutomationPointDto>>();
    Map<std::int64_t, List<proto::ClipVolumeEnvelopePointDto>> clipVolumeEnvelopeByClipId =
        emptyMap<std::int64_t, List<proto::ClipVolumeEnvelopePointDto>>();
    Map<std::int64_t, List<proto::ClipPanEnvelopePointDto>> clipPanEnvelopeByClipId =
        emptyMap<std::int64_t, List<proto::ClipPanEnvelopePointDto>>();
    Map<std::int64_t, List<proto::ClipTranscriptWordDto>> clipTranscriptByClipId =
        emptyMap<std::int64_t, List<proto::ClipTranscriptWordDto>>();
    Map<std::int64_t, Ptr<proto::S2C_LiveSegmentPreview>> liveSegmentsByTrack =
        emptyMap<std::int64_t, Ptr<proto::S2C_LiveSegmentPreview>>();
    Map<std::int64_t, Ptr<proto::S2C_LiveTranscriptWords>> liveTranscriptWordsByTrack =
        emptyMap<std::int64_t, Ptr<proto::S2C_LiveTranscriptWords>>();
    Ptr<proto::S2C_LiveTranscriptWords> livestreamTranscript;
};

struct FoleyState {
    Map<std::int64_t, List<std::string>> sampleIndexByFolder = emptyMap<std::int64_t, List<std::string>>();
    std::string lastScannedRootPath;
    List<proto::FoleyPadConfigDto> pads;  // nine blank pads at first
    List<std::string> presetNames = emptyList<std::string>();
    Ptr<proto::S2C_FoleyPresetOpResult> lastPresetOpResult;
    Ptr<proto::S2C_FoleyPadVisualEvent> lastVisualEvent;
};

struct AmbienceState {
    std::int64_t trackIndex = 0;
    std::string selected;
    List<std::string> names = emptyList<std::string>();
    Map<std::string, std::string> labels = emptyMap<std::string, std::string>();
};

struct ParticipantInfo {
    std::string peerId;
    std::string displayName;
    std::string status;  // "connected" or "disconnected"
    double gain = 0;
    double rttMs = 0;
    double audioLatencyMs = 0;
    bool speaking = false;
    bool muted = false;
    bool soloed = false;
};

struct LiveSession {
    std::string id;
    std::string name;
    std::string room;
    std::int64_t startedAt = 0;
    std::optional<std::int64_t> endedAt;
    std::string status = "open";
    std::int64_t totalReactions = 0;
    std::int64_t lastSeq = 0;
    bool pendingClose = false;
};

struct LiveSessionState {
    Ptr<LiveSession> session;
    std::string error;
    std::string title;
    bool busy = false;
};

struct AppState {
    std::int64_t sessionEpoch = 0;
    Ptr<proto::S2C_LiveSessionArchive> liveSessionArchive;
    Ptr<proto::S2C_LivestreamSettings> livestreamSettings;
    Ptr<proto::S2C_LivestreamTestResult> livestreamTestResult;
    List<ParticipantInfo> participants = emptyList<ParticipantInfo>();
    Ptr<proto::S2C_ParticipantSnapshotResult> participantSnapshotResult;
    std::optional<List<double>> recordingPreferences;
    Ptr<AmbienceState> ambience;
    Ptr<proto::S2C_NetworkInfo> networkInfo;
    Ptr<ConnectionInfoState> connection;
    Ptr<EngineState> engine;
    Ptr<DevicesState> devices;
    Ptr<TracksState> tracks;
    Ptr<BusesState> buses;
    Ptr<FxChainState> fxChain;
    Ptr<MasterVoiceState> masterVoice;
    Ptr<PluginCatalogState> pluginCatalog;
    Ptr<PluginEditorsState> pluginEditors;
    Ptr<PresetsState> presets;
    Ptr<ChainPresetsState> chainPresets;
    Ptr<MixerState> mixer;
    Ptr<MetersState> meters;
    Ptr<TransportState> transport;
    Ptr<ProjectState> project;
    Ptr<ExportState> exportState;  // "export" is a C++ keyword
    Ptr<TimelineState> timeline;
    Ptr<FoleyState> foley;
    Ptr<LiveSessionState> liveSession;
};

using AppStatePtr = std::shared_ptr<const AppState>;

// A new tree at the initial values: foley gets nine fresh blank pads; every other holder and
// collection is a shared constant.
AppStatePtr createInitialState();

}  // namespace qm::state
