#include "instruments/midi_instrument_node.h"

#include "base/qmlog.h"
#include "midi/engine_midi_project.h"
#include "midi/engine_tempo_map.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kTargetNames[13] = {"cutoff", "resonance", "level",  "attack", "release", "detune", "osc2mix",
                                          "macro0", "macro1",    "macro2", "macro3", "macro4",  "macro5"};

bool validSysex(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < 2 || length > 4096 || bytes[0] != 0xF0 || bytes[length - 1] != 0xF7) return false;
    for (std::size_t i = 1; i + 1 < length; ++i)
        if (bytes[i] >= 0x80) return false;
    return true;
}

std::int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Pad settings compared as text, numbers with six decimals.
std::string settingsText(int note, const std::string& path, double gain, double tune, int choke, bool gate) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "%d|%.6f|%.6f|%d|%d|", note, gain, tune, choke, gate ? 1 : 0);
    return numbers + path;
}

double numberOr(const nlohmann::json& array, std::size_t index, double fallback) {
    return index < array.size() && array[index].is_number() ? array[index].get<double>() : fallback;
}

}  // namespace

int ccTargetIndex(const std::string& name) {
    for (int i = 0; i < 13; ++i)
        if (name == kTargetNames[i]) return i;
    return -1;
}

MidiInstrumentNode::MidiInstrumentNode(MidiDeviceFactory deviceFactory)
    : deviceFactory_(deviceFactory ? std::move(deviceFactory) : MidiDeviceFactory(&makeRtMidiDevice)) {
    BuiltinSynthParams preset;
    BuiltinSynthPresets::get(preset, 0);
    preset.softClip = true;
    for (auto& slot : slots_) {
        slot.synth.publish(preset);
        slot.left.assign(kSlotBuffer, 0.0f);
        slot.right.assign(kSlotBuffer, 0.0f);
    }
    scratch_.assign(static_cast<std::size_t>(maxBlock_), 0.0f);
}

MidiInstrumentNode::~MidiInstrumentNode() {
    {
        std::lock_guard<std::mutex> lock(portMutex_);
        stop_.store(true);
    }
    portWake_.notify_all();
    if (worker_.joinable()) worker_.join();
    recorder_.shutdown();
}

void MidiInstrumentNode::startWorker() {
    if (!worker_.joinable()) worker_ = std::thread([this] { portWorker(); });
}

void MidiInstrumentNode::prepare(double sampleRate, std::int32_t maxBlock) {
    startWorker();
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    maxBlock_ = std::max(maxBlock, 1);
    scratch_.assign(static_cast<std::size_t>(maxBlock_), 0.0f);
    const auto buffer = static_cast<std::size_t>(std::max(maxBlock_, kSlotBuffer));
    for (auto& slot : slots_) {
        slot.synth.setSampleRate(sampleRate_);
        slot.left.assign(buffer, 0.0f);
        slot.right.assign(buffer, 0.0f);
    }
    kit_.setSampleRate(sampleRate_);
    recorder_.setSampleRate(sampleRate_);
    recorder_.startDrainThread();
    const std::string text = projectText();
    if (!text.empty()) {
        std::string error;
        setProjectJson(text, error);
    }
}

std::string MidiInstrumentNode::projectText() {
    std::lock_guard<std::mutex> lock(liveMutex_);
    return projectText_;
}

// ---------------------------------------------------------------------------------------------
// Project

void MidiInstrumentNode::syncSamplePads(const std::string& uxJson) {
    std::map<int, std::tuple<std::string, float, float, int>> notes;                  // note -> path, gain, tune, choke
    std::map<int, std::tuple<int, std::string, float, float, int, bool>> pads;  // pad -> note, path, ..., gate
    const auto ux = uxJson.empty() ? nlohmann::json() : nlohmann::json::parse(uxJson, nullptr, false);
    if (ux.is_object()) {
        const auto p = ux.find("p");
        if (p != ux.end() && p->is_array())
            for (const auto& e : *p) {
                if (!e.is_object()) continue;
                const auto n = e.find("n"), f = e.find("f");
                if (n == e.end() || !n->is_number() || f == e.end() || !f->is_string()) continue;
                const double note = n->get<double>();
                if (note < 0 || note > 127) continue;
                auto num = [&](const char* key) {
                    const auto it = e.find(key);
                    return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
                };
                notes[static_cast<int>(note)] = {f->get<std::string>(), static_cast<float>(num("g")),
                                                 static_cast<float>(num("t")), static_cast<int>(num("c"))};
            }
        auto sq = ux.find("sq");
        if (sq == ux.end()) sq = ux.find("d");
        if (sq != ux.end() && sq->is_array())
            for (std::size_t i = 0; i < std::min<std::size_t>(sq->size(), 16); ++i) {
                const auto& e = (*sq)[i];
                if (!e.is_array() || e.size() < 3 || !e[0].is_number() || !e[2].is_string()) continue;
                const std::string path = e[2].get<std::string>();
                if (path.empty()) continue;
                const int note = static_cast<int>(std::clamp(e[0].get<double>(), 0.0, 127.0));
                pads[static_cast<int>(i)] = {note, path, static_cast<float>(numberOr(e, 3, 0)),
                                             static_cast<float>(numberOr(e, 4, 0)), static_cast<int>(numberOr(e, 5, 0)),
                                             numberOr(e, 6, 0) != 0.0};
            }
    }
    for (auto it = loadedPads_.begin(); it != loadedPads_.end();) {
        if (pads.count(it->first) == 0) {
            kit_.clearPadSample(it->first);
            it = loadedPads_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [pad, s] : pads) {
        const auto& [note, path, gain, tune, choke, gate] = s;
        const std::string text = settingsText(note, path, gain, tune, choke, gate);
        const auto loaded = loadedPads_.find(pad);
        if (loaded != loadedPads_.end() && loaded->second == text) continue;
        std::string error;
        if (kit_.loadPadSample(pad, note, path, gain, tune, choke, gate, error)) {
            loadedPads_[pad] = text;
        } else {
            qmlog::LogStream(qmlog::Warning) << "step-sequencer pad " << pad << ": " << error;
            kit_.clearPadSample(pad);
            loadedPads_.erase(pad);
        }
    }
    for (auto it = loadedNotes_.begin(); it != loadedNotes_.end();) {
        if (notes.count(it->first) == 0) {
            kit_.clearNoteSample(it->first);
            it = loadedNotes_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [note, s] : notes) {
        const auto& [path, gain, tune, choke] = s;
        const std::string text = settingsText(note, path, gain, tune, choke, false);
        const auto loaded = loadedNotes_.find(note);
        if (loaded != loadedNotes_.end() && loaded->second == text) continue;
        std::string error;
        if (kit_.loadNoteSample(note, path, gain, tune, choke, error)) {
            loadedNotes_[note] = text;
        } else {
            qmlog::LogStream(qmlog::Warning) << "sampler pad " << note << ": " << error;
            kit_.clearNoteSample(note);
            loadedNotes_.erase(note);
        }
    }
}

bool MidiInstrumentNode::setProjectJson(const std::string& text, std::string& error) {
    EngineMidiProject project;
    if (!text.empty() && !EngineMidiProject::fromJson(text, project, error)) return false;
    syncSamplePads(project.uxJson);

    bool drums = false;
    const EngineMidiTrack* armed = nullptr;
    for (const auto& t : project.tracks) {
        if (!t.arm) continue;
        if (t.slotKind == InstrumentSlotKind::builtin && t.slotId == "drums") drums = true;
        if (armed == nullptr) armed = &t;
    }
    armedDrums_.store(drums);
    // The document's armed track is the one a take records for.
    recorder_.arm(armed != nullptr ? armed->id : 0, armed != nullptr);
    recorder_.setTempoMap(project.tempoMap());

    const MidiSlotMap* map = slotMap_ ? &*slotMap_ : nullptr;
    std::int32_t target = 1;
    if (armed != nullptr) {
        int slotNumber = -1;
        if (map != nullptr) {
            const auto it = map->find(armed->id);
            if (it != map->end()) slotNumber = it->second;
        } else if (armed->slotKind == InstrumentSlotKind::builtin) {
            slotNumber = armed->slotId == "drums" ? 5 : 6;
        }
        if (slotNumber - 5 >= 1 && slotNumber - 5 <= 10) target = slotNumber - 5;
    }
    liveTargetSlot_.store(target);
    liveTargetMonitor_.store(armed == nullptr || armed->monitor);

    const bool skipAmbient = skipAmbientTracks.load();
    std::vector<std::uint8_t> slotIndex;
    std::vector<ScheduledMidiEvent> events = scheduleTrackEvents(project, sampleRate_, ScheduleMode::builtin, nullptr,
                                                                 skipAmbient, false, map, &slotIndex, nullptr);
    std::array<std::vector<ScheduledMidiEvent>, kSlots> perSlot;
    std::int64_t latest = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const int s = i < slotIndex.size() && slotIndex[i] < kSlots ? slotIndex[i] : 1;
        perSlot[static_cast<std::size_t>(s)].push_back(events[i]);
        latest = std::max(latest, events[i].time);
    }
    for (int s = 0; s < kSlots; ++s) {
        auto& list = perSlot[static_cast<std::size_t>(s)];
        sortScheduledEvents(list);
        slots_[static_cast<std::size_t>(s)].queue.install(makeScheduledEventList(std::move(list), {}));
    }
    hasScheduledEvents_.store(!events.empty());

    std::vector<std::string> ports;
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<ScheduledMidiEvent> external = scheduleTrackEvents(project, sampleRate_, ScheduleMode::external, &ports,
                                                                   skipAmbient, false, nullptr, nullptr, &payloads);
    for (const auto& e : external) latest = std::max(latest, e.time);
    {
        std::lock_guard<std::mutex> lock(portMutex_);
        portNames_ = std::move(ports);
        routeIndex_.store(portIndexLocked(routeName_));
        clockIndex_.store(portIndexLocked(clockName_));
        mtcIndex_.store(portIndexLocked(mtcName_));
    }
    rebuildClockTicks(project, latest);
    sortScheduledEvents(external);
    outQueueHasEvents_.store(!external.empty());
    outQueue_.install(makeScheduledEventList(std::move(external), std::move(payloads)));
    outQueue_.freeRetired();
    {
        std::lock_guard<std::mutex> lock(liveMutex_);
        projectText_ = text;
    }
    for (auto& slot : slots_) slot.queue.freeRetired();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Controller map and presets

void MidiInstrumentNode::setPreset(int index) {
    std::lock_guard<std::mutex> lock(paramMutex_);
    BuiltinSynthPresets::get(base_, index);
    base_.softClip = true;
    publishLocked();
}

void MidiInstrumentNode::publishSynthParams() {
    std::lock_guard<std::mutex> lock(paramMutex_);
    publishLocked();
}

void MidiInstrumentNode::publishLocked() {
    BuiltinSynthParams p = base_;
    const auto& o = overrides_;
    if (o[0] >= 0) p.cutoffHz = 60.0f * std::pow(300.0f, o[0]);
    if (o[1] >= 0) p.resonance = o[1];
    if (o[2] >= 0) p.level = o[2];
    if (o[3] >= 0) p.ampAttack = 0.001f + 4.0f * o[3] * o[3];
    if (o[4] >= 0) p.ampRelease = 0.02f + 6.0f * o[4] * o[4];
    if (o[5] >= 0) p.detuneCents = 60.0f * o[5];
    if (o[6] >= 0) p.osc2Mix = o[6];
    for (auto& slot : slots_) slot.synth.publish(p);
}

void MidiInstrumentNode::armControllerLearn(int target, float lo, float hi) {
    std::lock_guard<std::mutex> lock(paramMutex_);
    learnLo_ = lo;
    learnHi_ = hi;
    lastLearned_.store(-1);
    learnTarget_.store(target >= 0 && target <= 12 ? target : -1);
}

bool MidiInstrumentNode::applyControllerMap(int controller, int value) {
    if (controller < 0 || controller > 127) return false;
    std::lock_guard<std::mutex> lock(paramMutex_);
    std::int32_t target = learnTarget_.load();
    if (target >= 0 && learnTarget_.compare_exchange_strong(target, -1)) {
        for (auto& entry : ccMap_)
            if (entry.target == target) entry.target = -1;
        ccMap_[static_cast<std::size_t>(controller)] = CcEntry{target, learnLo_, learnHi_};
        lastLearned_.store(controller);
        return true;
    }
    const CcEntry& entry = ccMap_[static_cast<std::size_t>(controller)];
    if (entry.target < 0) return false;
    const float v = entry.lo + (static_cast<float>(std::clamp(value, 0, 127)) / 127.0f) * (entry.hi - entry.lo);
    if (entry.target <= 6) {
        overrides_[static_cast<std::size_t>(entry.target)] = v;
        publishLocked();
    }
    // Targets 7..12 drive the ambient generator's macros, which this node does not hold.
    return true;
}

void MidiInstrumentNode::setControllerMapEntry(int controller, int target, float lo, float hi) {
    if (controller < 0 || controller > 127) return;
    std::lock_guard<std::mutex> lock(paramMutex_);
    const std::int32_t kept = target >= 0 && target <= 12 ? target : -1;
    ccMap_[static_cast<std::size_t>(controller)] =
        CcEntry{kept, std::clamp(std::isfinite(lo) ? lo : 0.0f, 0.0f, 1.0f), std::clamp(std::isfinite(hi) ? hi : 1.0f, 0.0f, 1.0f)};
    if (kept < 0 || kept > 6) return;
    for (int t = 0; t < 7; ++t)
        if (std::none_of(ccMap_.begin(), ccMap_.end(), [t](const CcEntry& e) { return e.target == t; }))
            overrides_[static_cast<std::size_t>(t)] = -1.0f;
    publishLocked();
}

std::string MidiInstrumentNode::controllerMapToJson() {
    std::lock_guard<std::mutex> lock(paramMutex_);
    auto out = nlohmann::json::array();
    for (std::size_t cc = 0; cc < ccMap_.size(); ++cc) {
        const CcEntry& e = ccMap_[cc];
        if (e.target < 0) continue;
        out.push_back({{"cc", cc}, {"hi", static_cast<double>(e.hi)}, {"lo", static_cast<double>(e.lo)},
                       {"t", kTargetNames[e.target]}});
    }
    return out.dump();
}

// ---------------------------------------------------------------------------------------------
// Live producers

bool MidiInstrumentNode::pushLiveEvent(LiveMidiEvent event) {
    std::lock_guard<std::mutex> lock(liveMutex_);
    std::int64_t time = blockStartClockShared_.load(std::memory_order_acquire);
    if (blockSeen_.load(std::memory_order_acquire)) {
        const double elapsed = static_cast<double>(nowNanos() - blockStartNanos_.load(std::memory_order_acquire)) * 1e-9;
        const auto samples = static_cast<std::int64_t>(elapsed * sampleRate_);
        if (samples >= 0) time += std::min<std::int64_t>(samples, 4 * static_cast<std::int64_t>(maxBlock_));
    }
    event.time = time;
    const std::uint32_t write = liveWrite_.load(std::memory_order_relaxed);
    if (write - liveRead_.load(std::memory_order_acquire) >= kLiveRing) {
        liveDrops_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    live_[write % kLiveRing] = event;
    liveWrite_.store(write + 1, std::memory_order_release);
    return true;
}

namespace {
// A channel of 16..31 in note calls means drum pad (channel - 15) on channel 9.
void noteChannel(int channel, LiveMidiEvent& e) {
    if (channel >= 16 && channel <= 31) {
        e.channel = 9;
        e.pad = static_cast<std::uint8_t>(channel - 15);
    } else {
        e.channel = static_cast<std::uint8_t>(((channel % 16) + 16) % 16);
    }
}
std::uint8_t port8(int port) { return static_cast<std::uint8_t>(port >= 0 && port <= 255 ? port : 255); }
std::uint8_t channel16(int channel) { return static_cast<std::uint8_t>(((channel % 16) + 16) % 16); }

LiveMidiEvent liveEvent(std::uint8_t kind, int channel, int data1, int value, int port) {
    LiveMidiEvent e;
    e.kind = kind;
    e.channel = channel16(channel);
    e.data1 = static_cast<std::uint8_t>(data1 & 127);
    e.value = static_cast<std::uint16_t>(value);
    e.sourcePort = port8(port);
    return e;
}
}  // namespace

bool MidiInstrumentNode::liveNoteOn(int channel, int note, int velocity, int port) {
    LiveMidiEvent e = liveEvent(1, channel, note, 0, port);
    noteChannel(channel, e);
    e.data2 = static_cast<std::uint8_t>(std::clamp(velocity, 1, 127));
    return pushLiveEvent(e);
}

bool MidiInstrumentNode::liveNoteOff(int channel, int note, int port) {
    LiveMidiEvent e = liveEvent(0, channel, note, 0, port);
    noteChannel(channel, e);
    return pushLiveEvent(e);
}

bool MidiInstrumentNode::liveControlChange(int channel, int controller, int value, int port) {
    value = std::clamp(value, 0, 127);
    const std::uint8_t kind = applyControllerMap(controller & 127, value) ? 7 : 2;
    return pushLiveEvent(liveEvent(kind, channel, controller, value, port));
}

bool MidiInstrumentNode::livePitchBend(int channel, int value, int port) {
    return pushLiveEvent(liveEvent(3, channel, 0, std::clamp(value, 0, 16383), port));
}

bool MidiInstrumentNode::liveChannelPressure(int channel, int value, int port) {
    return pushLiveEvent(liveEvent(4, channel, 0, std::clamp(value, 0, 127), port));
}

bool MidiInstrumentNode::livePolyPressure(int channel, int note, int value, int port) {
    return pushLiveEvent(liveEvent(5, channel, note, std::clamp(value, 0, 127), port));
}

bool MidiInstrumentNode::liveProgramChange(int channel, int program, int port) {
    return pushLiveEvent(liveEvent(6, channel, program, 0, port));
}

void MidiInstrumentNode::liveSysex(const std::uint8_t* bytes, std::size_t length, int port) {
    if (!validSysex(bytes, length)) {
        sysexRejected_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    for (int i = 0; i < kSysexSlots; ++i) {
        bool expected = false;
        if (!sysexInUse_[static_cast<std::size_t>(i)].compare_exchange_strong(expected, true)) continue;
        std::memcpy(sysex_[static_cast<std::size_t>(i)].data(), bytes, length);
        sysexLength_[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(length);
        if (!pushLiveEvent(liveEvent(8, 0, 0, i, port))) sysexInUse_[static_cast<std::size_t>(i)].store(false);
        return;
    }
    sysexDropped_.fetch_add(1, std::memory_order_relaxed);
}

MidiInstrumentNode::Counters MidiInstrumentNode::counters() const {
    Counters c{liveDrops_.load(), sysexRejected_.load(), sysexDropped_.load(),    sent_.load(),
               outDrops_.load(),  outSysexSent_.load(),  outSysexDropped_.load()};
    for (const Slot& slot : slots_) {
        c.schedOverflow += slot.queue.droppedEvents();
        c.retireLeaks += slot.queue.retireLeaks();
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// Audio thread

bool MidiInstrumentNode::isActive(bool, std::int32_t frames) {
    blockStartClock_ = sampleClock_;
    const bool playing = transportPlaying.load(std::memory_order_relaxed);
    blockTransport_ = playing ? std::llround(transportSeconds.load(std::memory_order_relaxed) * sampleRate_) : -1;
    sampleClock_ += std::max(frames, 0);
    recorder_.setClock(sampleClock_, blockTransport_ >= 0 ? blockTransport_ + std::max(frames, 0) : -1);
    blockStartNanos_.store(nowNanos(), std::memory_order_release);
    blockStartClockShared_.store(blockStartClock_, std::memory_order_release);
    blockSeen_.store(true, std::memory_order_release);
    const bool outEvents = outQueueHasEvents_.load(std::memory_order_relaxed);
    if (panicRequest_.load(std::memory_order_acquire) ||
        liveWrite_.load(std::memory_order_acquire) != liveRead_.load(std::memory_order_relaxed) || wasPlaying_ ||
        idleActive_ || (transportIdle.load(std::memory_order_relaxed) && outEvents) ||
        (playing && (hasScheduledEvents_.load(std::memory_order_relaxed) || outEvents ||
                     clockIndex_.load(std::memory_order_relaxed) >= 0 || mtcIndex_.load(std::memory_order_relaxed) >= 0)))
        return true;
    if (kit_.anySounding()) return true;
    for (int s = 1; s < kSlots; ++s)
        if (slots_[static_cast<std::size_t>(s)].synth.anySounding()) return true;
    if (clockRunning_ || mtcRunning_) return true;
    // Nothing will sound: the lane taps read the slots' sounding flags, which must not linger.
    for (auto& slot : slots_) slot.sounding = false;
    return false;
}

void MidiInstrumentNode::renderSlotTo(int slot, int to) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    if (to <= s.rendered) return;
    float* left = s.left.data() + s.rendered;
    float* right = s.right.data() + s.rendered;
    if (slot == 0)
        kit_.render(left, right, to - s.rendered);
    else
        s.synth.render(left, right, to - s.rendered);
    s.rendered = to;
}

void MidiInstrumentNode::dispatchEvent(int slot, const ScheduledMidiEvent& e) {
    namespace et = scheduled_event_type;
    const bool drum = slot == 0 || e.channel == 9;
    SynthVoices& synth = slots_[static_cast<std::size_t>(slot)].synth;
    switch (e.type) {
        case et::noteOff:
            if (drum)
                kit_.noteOff(e.data1, e.pad);
            else
                synth.releaseNote(e.channel, e.data1);
            break;
        case et::noteOn:
            if (drum)
                kit_.noteOn(e.data1, static_cast<float>(e.value) / 127.0f, e.pad);
            else
                synth.noteEvent(e.channel, e.data1, static_cast<float>(e.value) / 127.0f);
            break;
        case et::controlChange:
            if (slot >= 1) synth.controlChange(e.channel, e.data1, e.value);
            break;
        case et::pitchBend:
            if (slot >= 1) synth.pitchBend(e.channel, e.value);
            break;
        default: break;
    }
}

void MidiInstrumentNode::renderSlot(int slot, const ScheduledMidiEvent* events, int count, int frames) {
    for (int i = 0; i < count; ++i) {
        const Slot& s = slots_[static_cast<std::size_t>(slot)];
        const int offset = static_cast<int>(std::clamp<std::int64_t>(events[i].time, s.rendered, frames));
        renderSlotTo(slot, offset);
        dispatchEvent(slot, events[i]);
    }
}

bool MidiInstrumentNode::pushOut(std::uint8_t port, std::uint8_t length, std::uint8_t status, std::uint8_t data1,
                                 std::uint8_t data2) {
    const std::uint32_t write = outWrite_.load(std::memory_order_relaxed);
    if (write - outRead_.load(std::memory_order_acquire) >= kOutRing) {
        outDrops_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    out_[write % kOutRing] = OutMessage{port, length, status, data1, data2};
    outWrite_.store(write + 1, std::memory_order_release);
    return true;
}

void MidiInstrumentNode::processLiveInput() {
    const std::uint32_t write = liveWrite_.load(std::memory_order_acquire);
    std::uint32_t read = liveRead_.load(std::memory_order_relaxed);
    const std::int32_t routeIndex = routeIndex_.load(std::memory_order_relaxed);
    const auto routeChannel = static_cast<std::uint8_t>(routeChannel_.load(std::memory_order_relaxed) & 15);
    const bool enabled = liveInputEnabled.load(std::memory_order_relaxed);
    const bool monitor = liveTargetMonitor_.load(std::memory_order_relaxed);
    const bool drums = armedDrums_.load(std::memory_order_relaxed);
    const int target = liveTargetSlot_.load(std::memory_order_relaxed);
    SynthVoices& synth = slots_[static_cast<std::size_t>(target)].synth;
    const auto latency = static_cast<std::int64_t>(recordLatencyMs.load(std::memory_order_relaxed) * 0.001 * sampleRate_);
    for (; read != write; ++read) {
        const LiveMidiEvent& e = live_[read % kLiveRing];
        recordLiveEvent(e, e.time - latency);
        if (routeIndex >= 0 && e.kind != 8) {
            const auto port = static_cast<std::uint8_t>(routeIndex);
            const std::uint8_t ch = routeChannel;
            switch (e.kind) {
                case 0: pushOut(port, 3, 0x80 | ch, e.data1, 0); break;
                case 1: pushOut(port, 3, 0x90 | ch, e.data1, e.data2); break;
                case 2:
                case 7: pushOut(port, 3, 0xB0 | ch, e.data1, static_cast<std::uint8_t>(e.value & 0x7F)); break;
                case 3:
                    pushOut(port, 3, 0xE0 | ch, static_cast<std::uint8_t>(e.value & 0x7F),
                            static_cast<std::uint8_t>((e.value >> 7) & 0x7F));
                    break;
                case 4: pushOut(port, 2, 0xD0 | ch, static_cast<std::uint8_t>(e.value & 0x7F), 0); break;
                case 5: pushOut(port, 3, 0xA0 | ch, e.data1, static_cast<std::uint8_t>(e.value & 0x7F)); break;
                case 6: pushOut(port, 2, 0xC0 | ch, e.data1, 0); break;
                default: break;
            }
        }
        const bool drum = e.channel == 9 || drums;
        switch (e.kind) {
            case 1:
                if (enabled && monitor) {
                    if (drum)
                        kit_.noteOn(e.data1, static_cast<float>(e.data2) / 127.0f, e.pad);
                    else
                        synth.noteEvent(e.channel, e.data1, static_cast<float>(e.data2) / 127.0f);
                }
                break;
            case 0:
                if (drum)
                    kit_.noteOff(e.data1, e.pad);
                else if (enabled)
                    synth.releaseNote(e.channel, e.data1);
                break;
            case 2: synth.controlChange(e.channel, e.data1, e.value); break;
            case 3: synth.pitchBend(e.channel, e.value); break;
            default: break;
        }
        if (e.kind == 8 && e.value < kSysexSlots) sysexInUse_[e.value].store(false, std::memory_order_release);
    }
    liveRead_.store(read, std::memory_order_release);
}

void MidiInstrumentNode::recordLiveEvent(const LiveMidiEvent& e, std::int64_t time) {
    const std::int64_t timeline = blockTransport_ < 0 ? -1 : std::max<std::int64_t>(0, blockTransport_ - blockStartClock_ + time);
    if (e.kind == 8) {
        if (e.value < kSysexSlots)
            recorder_.pushSysex(time, timeline, sysex_[e.value].data(), sysexLength_[e.value], e.sourcePort);
        return;
    }
    static constexpr std::uint8_t kRecordKind[8] = {0, 0, 1, 2, 3, 4, 5, 1};
    MidiRecordEvent r;
    r.engineTime = time;
    r.timelinePos = timeline;
    r.kind = kRecordKind[e.kind & 7];
    r.channel = e.channel;
    r.data1 = e.kind == 3 || e.kind == 4 ? 0 : e.data1;
    r.data2 = e.kind == 1 ? e.data2 : 0;
    r.value = e.kind <= 1 || e.kind == 6 ? 0 : e.value;
    r.source = e.sourcePort;
    recorder_.push(r);
}

void MidiInstrumentNode::sendEventsToPorts(const ScheduledMidiEvent* events, int count, const ScheduledEventList* list) {
    namespace et = scheduled_event_type;
    for (int i = 0; i < count; ++i) {
        const ScheduledMidiEvent& e = events[i];
        const auto port = static_cast<std::uint8_t>(e.port >= 1 && e.port <= 254 ? e.port - 1 : 255);
        const std::uint8_t ch = e.channel & 15;
        const auto v = [&](int max) { return static_cast<std::uint8_t>(std::min<int>(e.value, max)); };
        switch (e.type) {
            case et::noteOff: pushOut(port, 3, 0x80 | ch, e.data1, v(127)); break;
            case et::noteOn:
                pushOut(port, 3, 0x90 | ch, e.data1, static_cast<std::uint8_t>(std::clamp<int>(e.value, 1, 127)));
                break;
            case et::controlChange: pushOut(port, 3, 0xB0 | ch, e.data1, v(127)); break;
            case et::pitchBend:
                pushOut(port, 3, 0xE0 | ch, static_cast<std::uint8_t>(e.value & 127),
                        static_cast<std::uint8_t>((e.value >> 7) & 127));
                break;
            case et::programChange: pushOut(port, 2, 0xC0 | ch, e.data1, 0); break;
            case et::channelPressure: pushOut(port, 2, 0xD0 | ch, v(127), 0); break;
            case et::polyPressure: pushOut(port, 3, 0xA0 | ch, e.data1, v(127)); break;
            case et::sysex: {
                const std::vector<std::uint8_t>* payload =
                    list != nullptr && e.port < list->payloads.size() ? &list->payloads[e.port] : nullptr;
                if (payload == nullptr || !validSysex(payload->data(), payload->size())) {
                    outSysexDropped_.fetch_add(1, std::memory_order_relaxed);
                    break;
                }
                int claimed = -1;
                for (int b = 0; b < kOutSysexSlots && claimed < 0; ++b) {
                    bool expected = false;
                    if (outSysexInUse_[static_cast<std::size_t>(b)].compare_exchange_strong(expected, true)) claimed = b;
                }
                if (claimed < 0) {
                    outSysexDropped_.fetch_add(1, std::memory_order_relaxed);
                    break;
                }
                std::memcpy(outSysex_[static_cast<std::size_t>(claimed)].data(), payload->data(), payload->size());
                outSysexLength_[static_cast<std::size_t>(claimed)] = static_cast<std::uint32_t>(payload->size());
                const auto sysexPort = static_cast<std::uint8_t>(e.data1 >= 1 && e.data1 <= 254 ? e.data1 - 1 : 255);
                if (!pushOut(sysexPort, 255, 0xF0, static_cast<std::uint8_t>(claimed), 0))
                    outSysexInUse_[static_cast<std::size_t>(claimed)].store(false);
                break;
            }
            default: break;
        }
    }
}

void MidiInstrumentNode::process(const daw::ChannelView&, const daw::ChannelView& output, std::int32_t frames) {
    if (output.count < 1 || frames < 1) return;
    const int n = std::min({frames, maxBlock_, static_cast<std::int32_t>(slots_[0].left.size())});
    for (std::int32_t c = 0; c < output.count; ++c) std::fill_n(output.channels[c], frames, 0.0f);
    float* left = output.channels[0];
    float* right = output.count >= 2 ? output.channels[1] : scratch_.data();
    if (output.count < 2) std::fill_n(scratch_.data(), n, 0.0f);
    for (auto& slot : slots_) {
        slot.sounding = false;
        slot.rendered = 0;
        std::fill_n(slot.left.data(), n, 0.0f);
        std::fill_n(slot.right.data(), n, 0.0f);
    }
    lastFrames_ = n;

    if (panicRequest_.exchange(false, std::memory_order_acq_rel)) {
        const int count = outQueue_.panic(outEvents_.data(), kEventBuffer);
        sendEventsToPorts(outEvents_.data(), count, outQueue_.currentList());
        for (int s = 0; s < kSlots; ++s) {
            const int c = slots_[static_cast<std::size_t>(s)].queue.panic(events_.data(), kEventBuffer);
            for (int i = 0; i < c; ++i) dispatchEvent(s, events_[static_cast<std::size_t>(i)]);
            if (s >= 1) slots_[static_cast<std::size_t>(s)].synth.reset();
        }
        kit_.stopAll();
    }

    processLiveInput();

    const bool playing = transportPlaying.load(std::memory_order_relaxed);
    const auto releaseSlots = [&] {
        for (int s = 0; s < kSlots; ++s) {
            const int c = slots_[static_cast<std::size_t>(s)].queue.releaseAll(events_.data(), kEventBuffer);
            renderSlot(s, events_.data(), c, n);
        }
    };
    if (playing) {
        std::int64_t p = std::llround(transportSeconds.load(std::memory_order_relaxed) * sampleRate_);
        if (wasPlaying_ && std::llabs(p - (lastStart_ + lastLength_)) <= 1) p = lastStart_ + lastLength_;
        for (int s = 0; s < kSlots; ++s) {
            const int c = slots_[static_cast<std::size_t>(s)].queue.pull(p, n, false, 0, 0, events_.data(), kEventBuffer);
            renderSlot(s, events_.data(), c, n);
        }
        if (outQueueHasEvents_.load(std::memory_order_relaxed) || outQueue_.heldNoteCount() > 0) {
            const int c = outQueue_.pull(p, n, false, 0, 0, outEvents_.data(), kEventBuffer);
            sendEventsToPorts(outEvents_.data(), c, outQueue_.currentList());
        }
        lastStart_ = p;
        lastLength_ = n;
        wasPlaying_ = true;
    } else if (transportIdle.load(std::memory_order_relaxed)) {
        std::int64_t p = std::llround(transportSeconds.load(std::memory_order_relaxed) * sampleRate_);
        if (idleActive_ && std::llabs(p - idleNextStart_) <= 1) p = idleNextStart_;
        if (outQueueHasEvents_.load(std::memory_order_relaxed) || outQueue_.heldNoteCount() > 0) {
            const int c = outQueue_.pull(p, n, false, 0, 0, outEvents_.data(), kEventBuffer);
            sendEventsToPorts(outEvents_.data(), c, outQueue_.currentList());
        }
        idleNextStart_ = p + n;
        idleActive_ = true;
        if (wasPlaying_) releaseSlots();
        wasPlaying_ = false;
    } else if (wasPlaying_ || idleActive_) {
        idleActive_ = false;
        releaseSlots();
        const int c = outQueue_.releaseAll(outEvents_.data(), kEventBuffer);
        sendEventsToPorts(outEvents_.data(), c, outQueue_.currentList());
        wasPlaying_ = false;
    }

    clockOutput(n);
    timeCodeOutput(n);

    for (int s = 0; s < kSlots; ++s) {
        renderSlotTo(s, n);
        Slot& slot = slots_[static_cast<std::size_t>(s)];
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
            peak = std::max({peak, std::fabs(slot.left[static_cast<std::size_t>(i)]), std::fabs(slot.right[static_cast<std::size_t>(i)])});
        slot.sounding = peak > 0.0f;
        if (!slot.sounding) continue;
        for (int i = 0; i < n; ++i) {
            left[i] += slot.left[static_cast<std::size_t>(i)];
            right[i] += slot.right[static_cast<std::size_t>(i)];
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Clock and time code

void MidiInstrumentNode::rebuildClockTicks(const EngineMidiProject& project, std::int64_t latestEventTime) {
    if (clockIndex_.load() < 0) return;
    const EngineTempoMap map = project.tempoMap(sampleRate_);
    const auto horizon = static_cast<std::int64_t>(std::max(600.0 * sampleRate_, static_cast<double>(latestEventTime) + 60.0 * sampleRate_));
    std::vector<ScheduledMidiEvent> ticks;
    for (std::int64_t k = 0; k < 250000; ++k) {
        const std::int64_t time = map.sampleAtTick(40 * k);
        if (time > horizon) break;
        ScheduledMidiEvent e;
        e.time = time;
        e.type = scheduled_event_type::clockTick;
        e.data1 = 0xF8;
        e.port = static_cast<std::uint32_t>(k);
        ticks.push_back(e);
    }
    clockQueue_.install(makeScheduledEventList(std::move(ticks), {}));
    clockQueue_.freeRetired();
}

void MidiInstrumentNode::clockOutput(int frames) {
    const std::int32_t port = clockIndex_.load(std::memory_order_relaxed);
    const bool playing = transportPlaying.load(std::memory_order_relaxed);
    const std::int64_t p = lastStart_;
    if (playing && port >= 0) {
        const auto to = static_cast<std::uint8_t>(port);
        if (clockRunning_ && std::llabs(p - clockExpected_) > 1) {
            pushOut(to, 1, 0xFC, 0, 0);
            clockPending_ = true;
        }
        if (!clockRunning_) {
            if (p <= 0)
                pushOut(to, 1, 0xFA, 0, 0);
            else
                clockPending_ = true;
            clockRunning_ = true;
            clockStartedOn_ = port;
        }
        const int count = clockQueue_.pull(p, frames, false, 0, 0, outEvents_.data(), kEventBuffer);
        clockExpected_ = p + frames;
        int ticks = 0;
        for (int i = 0; i < count; ++i) {
            const ScheduledMidiEvent& e = outEvents_[static_cast<std::size_t>(i)];
            if (e.type != scheduled_event_type::clockTick) continue;
            if (ticks++ == 0 && clockPending_) {
                const std::uint32_t position = (e.port + 3) / 6;
                pushOut(to, 3, 0xF2, static_cast<std::uint8_t>(position & 127), static_cast<std::uint8_t>((position >> 7) & 127));
                pushOut(to, 1, 0xFB, 0, 0);
                clockPending_ = false;
            }
            pushOut(to, 1, 0xF8, 0, 0);
        }
    } else if (clockRunning_) {
        clockRunning_ = false;
        clockPending_ = false;
        if (clockStartedOn_ >= 0) pushOut(static_cast<std::uint8_t>(clockStartedOn_), 1, 0xFC, 0, 0);
        clockQueue_.releaseAll(outEvents_.data(), kEventBuffer);
    }
    if (port >= 0) clockStartedOn_ = port;
}

void MidiInstrumentNode::timeCodeOutput(int frames) {
    const std::int32_t port = mtcIndex_.load(std::memory_order_relaxed);
    if (!transportPlaying.load(std::memory_order_relaxed) || port < 0) {
        mtcRunning_ = false;
        return;
    }
    static constexpr double kRates[4] = {24.0, 25.0, 30000.0 / 1001.0, 30.0};
    const std::int32_t rate = mtcRate_.load(std::memory_order_relaxed);
    const double perQuarter = sampleRate_ / (4.0 * kRates[rate]);
    const std::int64_t p = lastStart_;
    if (!mtcRunning_ || rate != mtcRateInUse_ || std::llabs(p - mtcExpected_) > 1) {
        auto f = static_cast<std::int64_t>(std::floor(static_cast<double>(p) / perQuarter));
        while (static_cast<std::int64_t>(std::ceil(static_cast<double>(f) * perQuarter - 0.000001)) < p) ++f;
        while (f > 0 && static_cast<std::int64_t>(std::ceil(static_cast<double>(f - 1) * perQuarter - 0.000001)) >= p) --f;
        mtcNext_ = (f + 7) / 8 * 8;
        mtcRateInUse_ = rate;
        mtcRunning_ = true;
    }
    const auto to = static_cast<std::uint8_t>(port);
    for (int sent = 0; sent < 256; ++sent) {
        const std::int64_t q = mtcNext_;
        const auto time = static_cast<std::int64_t>(std::ceil(static_cast<double>(q) * perQuarter - 0.000001));
        if (time >= p + frames) break;
        std::int64_t h = (q / 4) / 2 * 2;
        int fps = rate == 0 ? 24 : rate == 1 ? 25 : 30;
        // Drop-frame: frames 0 and 1 are skipped at every minute except every tenth; the ten-minute
        // part applies at the block's first two frames as well, or 10:00;00 would read 9:59;24.
        if (rate == 2) h += 18 * (h / 17982) + (h % 17982 >= 2 ? 2 * ((h % 17982 - 2) / 1798) : 0);
        const std::int64_t frame = h % fps;
        const std::int64_t seconds = h / fps;
        const std::int64_t sec = seconds % 60, minutes = (seconds / 60) % 60, hours = (seconds / 3600) % 24;
        const int piece = static_cast<int>(q % 8);
        std::int64_t nibble = 0;
        switch (piece) {
            case 0: nibble = frame & 15; break;
            case 1: nibble = frame >> 4; break;
            case 2: nibble = sec & 15; break;
            case 3: nibble = sec >> 4; break;
            case 4: nibble = minutes & 15; break;
            case 5: nibble = minutes >> 4; break;
            case 6: nibble = hours & 15; break;
            default: nibble = (rate << 1) | ((hours >> 4) & 1); break;
        }
        pushOut(to, 2, 0xF1, static_cast<std::uint8_t>((piece << 4) | nibble), 0);
        ++mtcNext_;
    }
    mtcExpected_ = p + frames;
}

// ---------------------------------------------------------------------------------------------
// Output settings and the port worker

std::int32_t MidiInstrumentNode::portIndexLocked(const std::string& name) {
    if (name.empty()) return -1;
    const auto it = std::find(portNames_.begin(), portNames_.end(), name);
    if (it != portNames_.end()) return static_cast<std::int32_t>(it - portNames_.begin());
    if (portNames_.size() >= kMaxPorts) return -1;
    portNames_.push_back(name);
    return static_cast<std::int32_t>(portNames_.size() - 1);
}

std::vector<std::string> MidiInstrumentNode::portNames() {
    std::lock_guard<std::mutex> lock(portMutex_);
    return portNames_;
}

void MidiInstrumentNode::setLiveRoute(const std::string& portName, int channel) {
    std::lock_guard<std::mutex> lock(portMutex_);
    routeName_ = portName;
    routeChannel_.store(channel & 15);
    routeIndex_.store(portIndexLocked(portName));
    if (!portName.empty()) liveInputEnabled.store(false);
}

void MidiInstrumentNode::setClockPort(const std::string& portName) {
    EngineMidiProject project;
    const std::string text = projectText();
    std::string error;
    if (!text.empty() && !EngineMidiProject::fromJson(text, project, error)) project = EngineMidiProject();
    {
        std::lock_guard<std::mutex> lock(portMutex_);
        clockName_ = portName;
        clockIndex_.store(portIndexLocked(portName));
    }
    std::int64_t latest = 0;
    for (const auto& e : scheduleTrackEvents(project, sampleRate_, ScheduleMode::builtin, nullptr, false, false, nullptr,
                                             nullptr, nullptr))
        latest = std::max(latest, e.time);
    rebuildClockTicks(project, latest);
}

void MidiInstrumentNode::setMtcPort(const std::string& portName, int rate) {
    std::lock_guard<std::mutex> lock(portMutex_);
    mtcName_ = portName;
    mtcRate_.store(rate >= 0 && rate <= 3 ? rate : 1);
    mtcIndex_.store(portIndexLocked(portName));
}

void MidiInstrumentNode::sendProgramChange(const std::string& portName, int channel, int bankMsb, int bankLsb,
                                           int program) {
    if (portName.empty()) return;
    {
        std::lock_guard<std::mutex> lock(portMutex_);
        const auto ch = static_cast<std::uint8_t>(channel & 15);
        if (bankMsb >= 0) direct_.push_back({portName, static_cast<std::uint8_t>(0xB0 | ch), 0, static_cast<std::uint8_t>(bankMsb & 127), 3});
        if (bankLsb >= 0) direct_.push_back({portName, static_cast<std::uint8_t>(0xB0 | ch), 32, static_cast<std::uint8_t>(bankLsb & 127), 3});
        if (program >= 0) direct_.push_back({portName, static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(program & 127), 0, 2});
    }
    portWake_.notify_all();
}

RtMidiDevice* MidiInstrumentNode::openMidiPortByName(std::vector<OpenPort>& ports, const std::string& name) {
    const auto now = std::chrono::steady_clock::now();
    const auto it = std::find_if(ports.begin(), ports.end(), [&](const OpenPort& p) { return p.name == name; });
    if (it != ports.end()) {
        if (it->device) return it->device.get();
        if (now < it->retryAt) return nullptr;
        ports.erase(it);
    }
    OpenPort entry{name, deviceFactory_(), now + std::chrono::seconds(2)};
    bool opened = false;
    if (entry.device) {
        if (name.rfind("virtual:", 0) == 0) {
            opened = entry.device->openVirtualOutput(name.substr(8));
        } else {
            const auto outputs = entry.device->listOutputs();
            const auto found = std::find(outputs.begin(), outputs.end(), name);
            opened = found != outputs.end() && entry.device->openOutput(static_cast<unsigned>(found - outputs.begin()));
        }
    }
    if (!opened) entry.device.reset();
    ports.push_back(std::move(entry));
    return ports.back().device.get();
}

void MidiInstrumentNode::portWorker() {
    std::vector<OpenPort> open;
    while (!stop_.load()) {
        std::vector<std::string> names;
        std::deque<DirectMessage> direct;
        {
            std::unique_lock<std::mutex> lock(portMutex_);
            if (direct_.empty() && outWrite_.load(std::memory_order_acquire) == outRead_.load(std::memory_order_relaxed))
                portWake_.wait_for(lock, std::chrono::milliseconds(2));
            if (stop_.load()) break;
            names = portNames_;
            direct.swap(direct_);
        }
        for (const auto& m : direct) {
            if (RtMidiDevice* device = openMidiPortByName(open, m.port)) {
                const std::uint8_t bytes[3] = {m.status, m.data1, m.data2};
                device->send(bytes, m.length);
                sent_.fetch_add(1, std::memory_order_relaxed);
            }
        }
        const std::uint32_t write = outWrite_.load(std::memory_order_acquire);
        std::uint32_t read = outRead_.load(std::memory_order_relaxed);
        for (; read != write; ++read) {
            const OutMessage& m = out_[read % kOutRing];
            const bool sysex = m.length == 255;
            const std::uint8_t bytes[3] = {m.status, m.data1, m.data2};
            const std::uint8_t* data = sysex ? outSysex_[m.data1 % kOutSysexSlots].data() : bytes;
            const std::size_t length = sysex ? outSysexLength_[m.data1 % kOutSysexSlots] : m.length;
            const auto sendTo = [&](const std::string& name) {
                if (RtMidiDevice* device = openMidiPortByName(open, name)) device->send(data, length);
            };
            if (m.port == 255)
                for (const auto& name : names) sendTo(name);
            else if (m.port < names.size())
                sendTo(names[m.port]);
            if (sysex) {
                outSysexSent_.fetch_add(1, std::memory_order_relaxed);
                outSysexInUse_[m.data1 % kOutSysexSlots].store(false, std::memory_order_release);
            } else {
                sent_.fetch_add(1, std::memory_order_relaxed);
            }
        }
        outRead_.store(read, std::memory_order_release);
    }
    for (auto& port : open)
        if (port.device) port.device->closeOutput();
}
