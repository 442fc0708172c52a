// Applying a new MIDI project document: the stored text and the loop region the instrument
// slots follow.

#include "core/daw_engine.h"

#include "core/engine_graph.h"
#include "instruments/midi_instrument_node.h"
#include "midi/engine_midi_project.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace daw {

namespace {

struct LoopRegion {
    double start = 0.0;
    double end = 0.0;
    bool enabled = false;
};

// The document's loop region: its ux object's "l" = [start tick, end tick, on]; off in every
// other case.
LoopRegion loopRegionOf(const std::string& text) {
    EngineMidiProject project;
    std::string error;
    try {
        if (text.empty() || !EngineMidiProject::fromJson(text, project, error) || project.uxJson.empty()) return {};
    } catch (const std::exception&) {
        return {};  // a document the MIDI side cannot read has no loop region
    }
    const auto ux = nlohmann::json::parse(project.uxJson, nullptr, false);
    if (!ux.is_object()) return {};
    const auto it = ux.find("l");
    if (it == ux.end() || !it->is_array() || it->size() < 3) return {};
    const auto& l = *it;
    if (!l[0].is_number() || !l[1].is_number() || !(l[2].is_boolean() || l[2].is_number())) return {};
    const EngineTempoMap map = project.tempoMap();
    LoopRegion region;
    region.start = map.secondsAtTick(static_cast<std::int64_t>(l[0].get<double>()));
    region.end = map.secondsAtTick(static_cast<std::int64_t>(l[1].get<double>()));
    const long long on = l[2].is_boolean() ? (l[2].get<bool>() ? 1 : 0) : static_cast<long long>(l[2].get<double>());
    region.enabled = on != 0 && region.start < region.end;
    if (!region.enabled) return {};
    return region;
}

}  // namespace

MidiChannelStates computeMidiRouting(const EngineMidiProject& project, bool ambientMidi,
                                     const std::array<std::string, kInstrumentSlots>& slotIds,
                                     const std::array<bool, kInstrumentSlots>& slotLoaded,
                                     std::array<std::uint64_t, kMidiStripCount>& owners,
                                     std::vector<std::uint32_t>& reassigned) {
    MidiChannelStates states;
    states.reset();
    const auto builtIn = [](const EngineMidiTrack& t) { return t.slotKind == InstrumentSlotKind::builtin; };
    const auto eligible = [&](const EngineMidiTrack& t) {
        return builtIn(t) && t.slotId != "drums" && !(ambientMidi && t.slotId == "ambient");
    };
    const auto isEligibleId = [&](std::uint64_t id) {
        return std::any_of(project.tracks.begin(), project.tracks.end(),
                           [&](const EngineMidiTrack& t) { return t.id == id && eligible(t); });
    };
    std::unordered_map<std::uint64_t, std::uint32_t> lane;
    for (const auto& t : project.tracks) {
        if (!eligible(t)) continue;
        for (std::uint32_t k = kFirstLaneStrip; k < kMidiStripCount; ++k)
            if (owners[k] == t.id && owners[k] != 0) lane[t.id] = k;
    }
    for (const auto& t : project.tracks) {
        if (!eligible(t) || lane.count(t.id) != 0) continue;
        std::int32_t chosen = -1;
        for (std::uint32_t k = kFirstLaneStrip; k < kMidiStripCount && chosen < 0; ++k)
            if (owners[k] == 0) chosen = static_cast<std::int32_t>(k);
        if (chosen < 0) {
            for (std::uint32_t k = kFirstLaneStrip; k < kMidiStripCount && chosen < 0; ++k)
                if (!isEligibleId(owners[k])) {
                    chosen = static_cast<std::int32_t>(k);
                    reassigned.push_back(k);
                }
        }
        if (chosen < 0) {
            lane[t.id] = kMidiStripCount - 1;  // shares the last strip without owning it
            continue;
        }
        owners[static_cast<std::size_t>(chosen)] = t.id;
        lane[t.id] = static_cast<std::uint32_t>(chosen);
    }
    for (const auto& t : project.tracks) {
        std::int32_t strip = -1;
        if (builtIn(t)) {
            if (t.slotId == "drums") strip = 5;
            else if (ambientMidi && t.slotId == "ambient") strip = 4;
            else strip = static_cast<std::int32_t>(lane[t.id]);
        } else if (t.slotKind == InstrumentSlotKind::vst3) {
            for (std::size_t k = 0; k < kInstrumentSlots && strip < 0; ++k)
                if (slotLoaded[k] && (slotIds[k].empty() || slotIds[k] == t.slotId)) strip = static_cast<std::int32_t>(k);
        }
        states.anySolo = states.anySolo || t.solo;
        if (t.arm && states.armedStrip == -1) {
            states.armedStrip = strip;
            states.armedMonitor = t.monitor;
        }
        if (strip < 0) continue;
        states.stripOfTrack[t.id] = static_cast<std::uint32_t>(strip);
        auto& entry = states.strips[static_cast<std::size_t>(strip)];
        if (!entry.present) {
            entry.present = true;
            entry.gain = t.volume;
            entry.pan = t.pan;
            entry.muted = t.mute;
            entry.soloed = t.solo;
            entry.monitor = t.monitor;
            entry.owner = t.id;
        } else {
            entry.muted = entry.muted && t.mute;
            entry.soloed = entry.soloed || t.solo;
        }
    }
    return states;
}

void DawEngine::applyMidiRouting(const std::string& text) {
    EngineMidiProject project;
    if (!text.empty()) {
        std::string error;
        try {
            if (!EngineMidiProject::fromJson(text, project, error)) return;
        } catch (const std::exception&) {
            return;
        }
    }
    std::vector<std::uint32_t> reassigned;
    {
        std::lock_guard<std::mutex> lock(midiStripMutex_);
        midiChannelStates_ = computeMidiRouting(project, ambientMidi_.load(), slotIds_, slotLoaded_, midiStripOwners_,
                                                reassigned);
        for (std::size_t k = 0; k < kMidiStripCount; ++k) {
            const auto& entry = midiChannelStates_.strips[k];
            MidiStrip& strip = midiStrips_[k];
            strip.gain = entry.present ? entry.gain : 1.0f;
            strip.pan = entry.present ? entry.pan : 0.0f;
            strip.muted = entry.present && entry.muted;
            strip.soloed = entry.present && entry.soloed;
        }
        midiAnySolo_.store(midiChannelStates_.anySolo);
    }
    for (const std::uint32_t strip : reassigned) {
        FxChainEdit edit;
        edit.kind = FxChainEdit::Replace;
        edit.target = kFirstStripTarget + strip;
        editFxChain(std::move(edit));
    }
}

bool DawEngine::setInstrumentSlot(std::shared_ptr<InstrumentSource> instrument, std::string& error, std::uint32_t slot,
                                  const std::string& slotId) {
    if (slot >= kInstrumentSlots) {
        error = "no such instrument slot";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(midiStripMutex_);
        slotLoaded_[slot] = static_cast<bool>(instrument);
        slotIds_[slot] = instrument ? slotId : std::string();
    }
    {
        std::lock_guard<std::mutex> lock(instrumentMutex_);
        slotInstruments_[slot] = std::move(instrument);
    }
    const std::string text = midiProjectText();
    if (!text.empty()) applyMidiRouting(text);
    return true;
}

bool DawEngine::setMidiTrackMix(std::uint64_t trackId, float gain, float pan) {
    std::lock_guard<std::mutex> lock(midiStripMutex_);
    const auto it = midiChannelStates_.stripOfTrack.find(trackId);
    if (it == midiChannelStates_.stripOfTrack.end() || it->second >= kMidiStripCount) return false;
    midiStrips_[it->second].gain = std::isnan(gain) ? 0.0f : std::clamp(gain, 0.0f, 4.0f);
    midiStrips_[it->second].pan = std::isnan(pan) ? -1.0f : std::clamp(pan, -1.0f, 1.0f);
    return true;
}

bool DawEngine::applyProjectToMidiNode(const std::string& text, std::string& error) {
    MidiSlotMap slots;
    {
        std::lock_guard<std::mutex> lock(midiStripMutex_);
        for (const auto& [track, strip] : midiChannelStates_.stripOfTrack) slots[track] = static_cast<std::int32_t>(strip);
    }
    midiNode_->skipAmbientTracks.store(ambientMidi_.load());
    midiNode_->setSlotMap(std::move(slots));
    return midiNode_->setProjectJson(text, error);
}

void DawEngine::setExternalReturn(const ExternalReturnSettings& settings) {
    std::lock_guard<std::mutex> lock(externalReturnMutex_);
    externalReturn_ = settings;
}

DawEngine::ExternalReturnSettings DawEngine::externalReturn() {
    std::lock_guard<std::mutex> lock(externalReturnMutex_);
    return externalReturn_;
}

void DawEngine::setMidiRecordingOptions(const MidiRecordingOptions& options) {
    std::lock_guard<std::mutex> lock(midiRecordingMutex_);
    midiRecordingOptions_ = options;
}

bool DawEngine::startMidiRecording(std::string& error) {
    ::MidiInstrumentNode* node = midiInstrument();
    if (node == nullptr) {
        error = "no MIDI instrument";
        return false;
    }
    MidiTakeStart start;
    bool loop = false;
    {
        std::lock_guard<std::mutex> lock(midiRecordingMutex_);
        const MidiRecordingOptions& o = midiRecordingOptions_;
        loop = o.loopRecord && o.loopStart < o.loopEnd;
        if (loop) {
            start.loopStart = o.loopStart;
            start.loopEnd = o.loopEnd;
            start.passesAsTakes = o.passesAsTakes ? 1 : 0;
        } else if (o.punchOut > o.punchIn) {
            start.punchIn = o.punchIn;
            start.punchOut = o.punchOut;
        }
        start.mergePasses = o.mergePasses ? 1 : 0;
        start.sourceMask = o.sourceMask;
    }
    start.startSeconds = playhead_.load();
    if (loop) {
        setLoop(true, start.loopStart, start.loopEnd);
        const double at = playhead_.load();
        if (at < start.loopStart || at >= start.loopEnd) playhead_.store(std::max(start.loopStart, 0.0));
    }
    if (!node->recorder().start(start, error)) {
        if (loop) setLoop(false, 0.0, 0.0);
        return false;
    }
    midiRecording_.store(true);
    return true;
}

void DawEngine::stopMidiRecording() {
    ::MidiInstrumentNode* node = midiInstrument();
    if (node == nullptr || !midiRecording_.exchange(false)) return;
    std::vector<EngineMidiClip> clips;
    std::string error;
    if (!node->recorder().stop(clips, error)) return;
    std::lock_guard<std::mutex> lock(midiRecordingMutex_);
    for (auto& clip : clips) midiTakeResults_.push_back(std::move(clip));
}

std::vector<EngineMidiClip> DawEngine::takeMidiTakeResults() {
    std::lock_guard<std::mutex> lock(midiRecordingMutex_);
    return std::exchange(midiTakeResults_, {});
}

void DawEngine::linkMetronomeToProject(const std::string& text) {
    if (!graph_ || graph_->metronome == nullptr) return;
    EngineMidiProject project;
    std::string error;
    try {
        if (!text.empty() && !EngineMidiProject::fromJson(text, project, error)) return;
    } catch (const std::exception&) {
        return;
    }
    setMetronomeTempo(graph_->metronome, project.tempoMap());
}

void DawEngine::setMidiPreset(int preset) {
    midiPreset_.store(preset);
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    if (midiNode_) midiNode_->setPreset(preset);
}

bool DawEngine::setMidiProjectJson(const std::string& text, std::string& error) {
    error.clear();
    try {
        if (!text.empty()) {
            EngineMidiProject parsed;
            if (!EngineMidiProject::fromJson(text, parsed, error)) return false;
        }
        applyMidiRouting(text);
        // The node is made and prepared under the model lock; a document arriving meanwhile waits.
        std::lock_guard<std::recursive_mutex> lock(modelMutex_);
        if (midiNode_ && !applyProjectToMidiNode(text, error)) return false;
        linkMetronomeToProject(text);
    } catch (const std::exception& e) {
        // A member of the wrong type: the document is refused like one that does not parse.
        error = e.what();
        return false;
    }
    setMidiProjectText(text);
    const LoopRegion region = loopRegionOf(text);
    midiLoopStart_.store(region.start);
    midiLoopEnd_.store(region.end);
    midiLoopEnabled_.store(region.enabled);
    return true;
}

}  // namespace daw
