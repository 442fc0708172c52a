// Live playback of the generated piece (on the host's render calls or on the instrument's own
// output stream) and the performance events a player sends while it plays.

#include "ambient/audio_stream.h"
#include "ambient/instrument.h"
#include "ambient/tables.h"

#include <RtAudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace qm_ambient {

namespace {

constexpr unsigned int kOutputRate = 48000;
constexpr unsigned int kOutputFrames = 512;
constexpr double kLookaheadSeconds = 2.0;
constexpr std::size_t kMacroLogLimit = 1600000 / sizeof(MacroLogEntry);

std::uint8_t clampLayer(std::int32_t layer) { return static_cast<std::uint8_t>(std::clamp(layer, 0, 5)); }

ambient::Event controlEvent(std::uint8_t type) {
    ambient::Event e;
    e.time = -1.0;
    e.type = type;
    e.layer = 1;
    e.flag = 0;  // smoothed, not jumped
    e.generated = 1;
    return e;
}

}  // namespace

struct LiveOutput {
    std::unique_ptr<RtAudio> audio;
    AmbientInstrument* instrument = nullptr;
};

void LiveOutputDeleter::operator()(LiveOutput* output) const {
    if (output == nullptr) return;
    closeAudioStream(output->audio.get());
    delete output;
}

int AmbientInstrument::outputCallback(void* out, void*, unsigned int frames, double, unsigned int, void* user) {
    auto* self = static_cast<LiveOutput*>(user)->instrument;
    auto* buffer = static_cast<float*>(out);
    float* left = self->leftScratch_.data();
    float* right = self->rightScratch_.data();
    for (unsigned int done = 0; done < frames;) {
        const auto n = static_cast<std::int32_t>(std::min<unsigned int>(static_cast<unsigned int>(self->maxBlock_), frames - done));
        if (!self->enterRender()) {
            std::fill_n(left, n, 0.0f);
            std::fill_n(right, n, 0.0f);
        } else {
            const auto begin = std::chrono::steady_clock::now();
            self->engine_->render(left, right, n);
            self->engineCalls_.fetch_add(1, std::memory_order_relaxed);
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            const double seconds = n / self->sampleRate_;
            const float load = seconds > 0.0 ? static_cast<float>(elapsed / seconds) : 0.0f;
            self->cpuLoad_.store(load * 0.1f + self->cpuLoad_.load(std::memory_order_relaxed) * 0.9f, std::memory_order_relaxed);
            self->inRender_.exchange(0);
        }
        float* chunk = buffer + 2u * done;
        for (std::int32_t i = 0; i < n; ++i) {
            chunk[2 * i] = left[i];
            chunk[2 * i + 1] = right[i];
        }
        done += static_cast<unsigned int>(n);
    }
    return 0;
}

bool AmbientInstrument::start(bool withDevice, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (playing_.load() != 0) return true;
        leaveClipPlayback();
        dispatchLive();
    }
    playing_.exchange(1);
    if (!withDevice) return true;

    bool opened = false;
    std::lock_guard<std::mutex> outputLock(liveOutputMutex_);
    if (!liveOutput_) {
        liveOutput_.reset(new LiveOutput);
        liveOutput_->instrument = this;
    }
    LiveOutput& output = *liveOutput_;
    try {
        output.audio = std::make_unique<RtAudio>();
        if (output.audio->getDeviceCount() == 0) {
            error = "no audio output device";
        } else {
            RtAudio::StreamParameters parameters;
            parameters.deviceId = output.audio->getDefaultOutputDevice();
            parameters.nChannels = 2;
            parameters.firstChannel = 0;
            unsigned int frames = kOutputFrames;
            bool open = false;
            try {
                output.audio->openStream(&parameters, nullptr, RTAUDIO_FLOAT32, kOutputRate, &frames,
                                         reinterpret_cast<RtAudioCallback>(&AmbientInstrument::outputCallback), &output);
                open = true;
                output.audio->startStream();
                opened = true;
            } catch (const RtAudioError& e) {
                error = e.getMessage();
                if (open && output.audio->isStreamOpen()) output.audio->closeStream();
            }
        }
    } catch (const std::exception&) {
        error = "audio device failed";
    }
    if (opened) return true;
    playing_.exchange(0);
    output.audio.reset();
    liveOutput_.reset();
    return false;
}

bool AmbientInstrument::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        take_.stop(engineSeconds());
    }
    const bool was = playing_.exchange(0) != 0;
    std::unique_ptr<LiveOutput, LiveOutputDeleter> output;
    {
        std::lock_guard<std::mutex> lock(liveOutputMutex_);
        output = std::move(liveOutput_);
    }
    return was;
}

void AmbientInstrument::dispatchLive() {
    const double now = engineSeconds();
    engine_->feedSchedule(liveQueue_, kLookaheadSeconds);
    const bool recording = take_.recording();
    while (!captureQueue_.empty() && captureQueue_.begin()->first <= now) {
        const auto [start, e] = *captureQueue_.begin();
        captureQueue_.erase(captureQueue_.begin());
        if (!recording) continue;
        take_.push({start, e.velocity, TakeEvent::NoteOn, e.note, e.layer, 1, 0});
        captureNoteOffs_.emplace(start + (e.duration > 0.0f ? e.duration : 1.0), e);
    }
    while (!captureNoteOffs_.empty() && captureNoteOffs_.begin()->first <= now) {
        const auto [end, e] = *captureNoteOffs_.begin();
        captureNoteOffs_.erase(captureNoteOffs_.begin());
        if (recording) take_.push({end, 0.0f, TakeEvent::NoteOff, e.note, e.layer, 1, 0});
    }
    if (!midi_ || !midi_->isOutputOpen()) {
        midiOutQueue_.clear();
        midiOutNoteOffs_.clear();
        return;
    }
    while (!midiOutQueue_.empty() && midiOutQueue_.begin()->first <= now) {
        const auto [start, e] = *midiOutQueue_.begin();
        midiOutQueue_.erase(midiOutQueue_.begin());
        if (((midiOutLayerMask_ >> (e.layer % 32)) & 1u) == 0) continue;
        const int velocity = std::clamp(static_cast<int>(std::trunc(e.velocity * 127.0f + 0.5f)), 1, 127);
        midi_->noteOn(midiOutChannel_, e.note, velocity);
        ambient::Event off = e;
        off.bar = midiOutChannel_;
        midiOutNoteOffs_.emplace(start + (e.duration > 0.0f ? e.duration : 1.0), off);
    }
    while (!midiOutNoteOffs_.empty() && midiOutNoteOffs_.begin()->first <= now) {
        const ambient::Event& e = midiOutNoteOffs_.begin()->second;
        midi_->noteOff(e.bar, e.note);
        midiOutNoteOffs_.erase(midiOutNoteOffs_.begin());
    }
}

// ---- Performance events ----

bool AmbientInstrument::noteOn(std::int32_t note, float velocity, std::int32_t layer) {
    ambient::Event e;
    e.time = -1.0;
    e.type = ambient::Event::NoteOn;
    e.duration = 0.0f;
    e.velocity = velocity;
    e.note = static_cast<std::uint8_t>(note & 127);
    e.layer = clampLayer(layer);
    e.flag = 0;
    e.generated = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    take_.push({engineSeconds(), velocity, TakeEvent::NoteOn, e.note, e.layer, 0, 0});
    return postLocked(e);
}

bool AmbientInstrument::noteOff(std::int32_t note, std::int32_t layer) {
    ambient::Event e = controlEvent(ambient::Event::NoteOff);
    e.note = static_cast<std::uint8_t>(note & 127);
    e.layer = clampLayer(layer);
    std::lock_guard<std::mutex> lock(mutex_);
    take_.push({engineSeconds(), 0.0f, TakeEvent::NoteOff, e.note, e.layer, 0, 0});
    return postLocked(e);
}

bool AmbientInstrument::controlChange(std::int32_t controller, float value) {
    ambient::Event e = controlEvent(ambient::Event::Controller);
    e.controller = static_cast<std::uint8_t>(controller & 127);
    e.value = value;
    std::lock_guard<std::mutex> lock(mutex_);
    take_.push({engineSeconds(), value, TakeEvent::ControlChange, 0, 1, 0, e.controller});
    return postLocked(e);
}

bool AmbientInstrument::pitchBend(float value) {
    ambient::Event e = controlEvent(ambient::Event::PitchBend);
    e.value = std::clamp(value, -1.0f, 1.0f);
    std::lock_guard<std::mutex> lock(mutex_);
    take_.push({engineSeconds(), e.value, TakeEvent::PitchBend, 0, 1, 0, 0});
    return postLocked(e);
}

bool AmbientInstrument::setMacro(std::int32_t index, float value) {
    if (index < 0 || index > 5) return false;
    ambient::Event e = controlEvent(ambient::Event::Macro);
    e.index = static_cast<std::uint16_t>(index);
    e.value = value;
    e.value2 = 0.0f;
    std::lock_guard<std::mutex> lock(mutex_);
    take_.push({engineSeconds(), value, TakeEvent::Macro, 0, 1, 0, static_cast<std::uint8_t>(index)});
    if (planActive_.load() != 0 && macroLog_.size() < kMacroLogLimit) macroLog_.push_back({engineSeconds(), index, value});
    return postLocked(e);
}

bool AmbientInstrument::setParam(const std::string& name, float value) {
    const int index = ambient::ambientParamIndex(name);
    if (index < 0) return false;
    ambient::Event e = controlEvent(ambient::Event::Parameter);
    e.index = static_cast<std::uint16_t>(index);
    e.value = value;
    std::lock_guard<std::mutex> lock(mutex_);
    return postLocked(e);
}

// ---- Recorded takes ----

bool AmbientInstrument::recordStart(bool includeGenerated) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (playing_.load() == 0) return false;
    const double now = engineSeconds();
    captureQueue_.erase(captureQueue_.begin(), captureQueue_.upper_bound(now));
    captureNoteOffs_.clear();
    take_.start(now, includeGenerated);
    return true;
}

void AmbientInstrument::recordStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    take_.stop(engineSeconds());
}

GenerationRequest AmbientInstrument::lastRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRequest_;
}

std::uint64_t AmbientInstrument::addTakeClips(AmbientInstrument& source, double startSec, bool muteGenerated) {
    auto [duration, notes] = source.take().sortedNotes();
    auto lanes = source.take().lanes().second;
    const double start = startSec > 0.0 ? startSec : 0.0;
    const GenerationRequest request = source.lastRequest();
    std::lock_guard<std::mutex> lock(mutex_);
    if (track_.noteClips.empty() && track_.automationClips.empty()) {
        track_.style = request.style;
        track_.seed = request.seed;
        track_.stylesDir = source.stylesDir();
    }
    track_.present = true;
    TrackNoteClip clip;
    clip.id = track_.nextId++;
    clip.start = start;
    clip.duration = duration;
    clip.muteGenerated = muteGenerated;
    clip.notes = std::move(notes);
    track_.noteClips.push_back(std::move(clip));
    if (!lanes.empty()) {
        TrackAutomationClip automation;
        automation.id = track_.nextId++;
        automation.start = start;
        automation.duration = duration;
        automation.lanes = std::move(lanes);
        track_.automationClips.push_back(std::move(automation));
    }
    publishTrack();
    return track_.noteClips.back().id;
}

std::vector<MacroLogEntry> AmbientInstrument::macroLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    return macroLog_;
}

}  // namespace qm_ambient
