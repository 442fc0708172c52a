// What a player feeds the playing instrument besides notes on its voices: raw MIDI from a port,
// the MIDI ports themselves, and following the player's harmony on the housekeeping tick.

#include "ambient/instrument.h"
#include "ambient/tables.h"

#include <array>
#include <cmath>

namespace qm_ambient {

namespace {

const std::array<const char*, 12> kFlatNames = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
const std::array<const char*, 12> kSharpNames = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

std::string keyLabel(int tonic, const std::string& mode) { return std::string(kSharpNames[static_cast<std::size_t>(tonic % 12)]) + " " + mode; }

}  // namespace

double AmbientInstrument::followClock() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - createdAt_).count();
}

// ---- Raw MIDI ----

void AmbientInstrument::handleMidi(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < 2) return;
    const std::uint8_t status = bytes[0];
    const int data1 = bytes[1];
    const int data2 = length >= 3 ? bytes[2] : 0;
    const int channel = status & 0x0F;
    std::lock_guard<std::mutex> lock(mutex_);
    const double time = followClock();
    const double now = engineSeconds();
    const bool free = follow_.settings().mode == "free";
    const auto note = static_cast<std::uint8_t>(data1 & 127);
    const int kind = status >> 4;
    if (kind == 0x8 || (kind == 0x9 && data2 == 0)) {
        take_.push({now, 0.0f, TakeEvent::NoteOff, note, 1, 0, 0});
        if (!free) follow_.noteOff(time, data1, channel);
        return;
    }
    switch (kind) {
        case 0x9:
            take_.push({now, data2 / 127.0f, TakeEvent::NoteOn, note, 1, 0, 0});
            if (!free) follow_.noteOn(time, data1, data2 / 127.0, channel);
            break;
        case 0xB:
            take_.push({now, data2 / 127.0f, TakeEvent::ControlChange, 0, 1, 0, note});
            if (data1 == 64) follow_.sustain(time, data2 >= 64);
            else follow_.controlChange(time, data1, data2 / 127.0, channel);
            break;
        case 0xE: {
            const float value = static_cast<float>((data1 + data2 * 128) - 8192) / 8192.0f;
            take_.push({now, value, TakeEvent::PitchBend, 0, 1, 0, 0});
            ambient::Event e;
            e.time = -1.0;
            e.type = ambient::Event::PitchBend;
            e.value = std::clamp(value, -1.0f, 1.0f);
            e.layer = 1;
            e.generated = 1;
            postLocked(e);
            break;
        }
        default:
            break;
    }
}

// ---- MIDI ports ----

MidiInput& AmbientInstrument::midiDevice() {
    std::lock_guard<std::mutex> lock(midiMakeMutex_);
    if (!midi_) {
        // Made outside the instrument mutex; published under it for the dispatcher's reads.
        std::unique_ptr<MidiInput> device = makeMidiDevice();
        std::lock_guard<std::mutex> instrumentLock(mutex_);
        midi_ = std::move(device);
    }
    return *midi_;
}

bool AmbientInstrument::midiAvailable() { return midiDevice().available(); }

std::int32_t AmbientInstrument::midiPortCount(bool outputs) {
    MidiInput& device = midiDevice();
    return static_cast<std::int32_t>(outputs ? device.outputPortNames().size() : device.inputPortNames().size());
}

std::string AmbientInstrument::midiPortName(bool outputs, std::int32_t index) {
    MidiInput& device = midiDevice();
    const std::vector<std::string> names = outputs ? device.outputPortNames() : device.inputPortNames();
    if (index < 0 || static_cast<std::size_t>(index) >= names.size()) return {};
    return names[static_cast<std::size_t>(index)];
}

bool AmbientInstrument::openMidiInput(std::int32_t port) {
    // The port's thread calls back into the instrument, which takes the mutex there.
    return midiDevice().openInput(port, [this](const std::uint8_t* bytes, std::size_t length) { handleMidi(bytes, length); });
}

void AmbientInstrument::closeMidiInput() {
    midiDevice().closeInput();
    std::lock_guard<std::mutex> lock(mutex_);
    follow_.clearNotes();
}

bool AmbientInstrument::openMidiOutput(std::int32_t port, std::int32_t channel, std::uint32_t layerMask) {
    MidiInput& device = midiDevice();
    std::lock_guard<std::mutex> lock(mutex_);
    midiOutChannel_ = std::clamp(channel, 1, 16) - 1;
    midiOutLayerMask_ = layerMask;
    return device.openOutput(port);
}

void AmbientInstrument::closeMidiOutput() {
    MidiInput& device = midiDevice();
    std::lock_guard<std::mutex> lock(mutex_);
    device.closeOutput();
    midiOutQueue_.clear();
    midiOutNoteOffs_.clear();
}

// ---- Following ----

bool AmbientInstrument::setFollow(const std::string& mode, bool atNextBoundary) {
    if (mode != "free" && mode != "bass" && mode != "chords" && mode != "key" && mode != "steer") return false;
    std::lock_guard<std::mutex> lock(mutex_);
    follow_.setTiming(atNextBoundary ? "next" : "immediate");
    follow_.setMode(mode);
    return true;
}

void AmbientInstrument::setLiveTonic(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    liveTonic_ = on;
    lastTonic_ = -1;
}

InstrumentFollowStatus AmbientInstrument::followStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    return followStatus_;
}

std::string AmbientInstrument::followStatusLine() {
    const InstrumentFollowStatus s = followStatus();
    std::string line = s.root >= 0 ? kFlatNames[static_cast<std::size_t>(s.root % 12)] : "";
    line += '\t';
    line += s.chord;
    line += '\t';
    line += s.key;
    line += '\t';
    line += std::to_string(s.heldNotes);
    return line;
}

void AmbientInstrument::followTick(double now) {
    const ambient::FollowStatus result = follow_.update(followClock());
    for (std::size_t i = 0; i < 6; ++i) {
        if (!result.macroSet[i]) continue;
        const auto value = static_cast<float>(result.macros[i]);
        if (std::fabs(value - lastFollowMacros_[i]) <= 0.0001f) continue;
        lastFollowMacros_[i] = value;
        engine_->queueMacro(static_cast<int>(i), value, false, -1.0);
        take_.push({now, value, TakeEvent::Macro, 0, 1, 0, static_cast<std::uint8_t>(i)});
    }
    const ambient::AppliedHarmony& last = follow_.applied();
    InstrumentFollowStatus& s = followStatus_;
    s.mode = result.mode;
    s.changes = result.changeCount;
    s.heldNotes = result.heldNotes;
    s.root = result.root >= 0 ? result.root : result.bassValid ? result.bassPc : -1;
    if (result.chordApplied) s.chord = ambient::chordSymbol(std::make_pair(result.chordRoot, result.chordQuality));
    else if (last.chordApplied) s.chord = ambient::chordSymbol(std::make_pair(last.chord.root, last.chord.quality));
    else s.chord.clear();
    if (result.keyApplied) s.key = keyLabel(result.keyTonic, result.keyMode);
    else if (last.keyApplied) s.key = keyLabel(last.keyTonic, last.keyMode);
    else s.key.clear();

    const bool free = result.mode == "free";
    if (liveTonic_ && !free) {
        const int candidate = result.keyApplied ? result.keyTonic : last.keyApplied ? last.keyTonic : -1;
        if (candidate >= 0 && candidate != lastTonic_) {
            lastTonic_ = tonic_ = candidate;
            engine_->queueParam(ambient::kTonicParam, static_cast<float>(candidate), -1.0);
        }
    }
    // The answering phrase: the bass under the new harmony, then its pad notes 0.2 s later and
    // 0.25 s apart, played and sent like planned notes.
    const bool changed = follow_.changed();
    follow_.clearChanged();
    if (!changed || free) return;
    ambient::FollowHarmony harmony;
    const ambient::Key pieceKey{tonic_, modeName_};
    if (!ambient::chooseFollowHarmony(seed_, result, pieceKey, nullptr, 16, harmony)) return;
    if (result.mode == "key" && result.keyApplied) {
        tonic_ = harmony.keyTonic;
        modeName_ = harmony.keyMode;
        engine_->queueParam(ambient::kTonicParam, static_cast<float>(tonic_), -1.0);
    }
    const double start = engineSeconds() + 0.02;
    std::vector<ambient::FollowNote> notes = ambient::followBassLine(harmony, start, 16.0);
    for (std::size_t i = 0; i < harmony.padNotes.size(); ++i) {
        ambient::FollowNote pad;
        pad.start = start + 0.2 + 0.25 * static_cast<double>(i);
        pad.duration = 16.0;
        pad.note = harmony.padNotes[i];
        pad.velocity = 0.5;
        pad.role = "pad";
        notes.push_back(pad);
    }
    for (const ambient::FollowNote& note : notes) {
        ambient::Event e;
        e.time = note.start;
        e.type = ambient::Event::NoteOn;
        e.duration = static_cast<float>(note.duration);
        e.velocity = static_cast<float>(note.velocity);
        e.attack = static_cast<float>(note.attack);
        e.note = static_cast<std::uint8_t>(note.note & 127);
        e.layer = ambient::ambientLayerIndex(note.role);
        e.generated = 1;
        if (!engine_->queueEvent(e)) continue;
        captureQueue_.emplace(e.time, e);
        if (midi_ && midi_->isOutputOpen()) midiOutQueue_.emplace(e.time, e);
    }
}

}  // namespace qm_ambient
