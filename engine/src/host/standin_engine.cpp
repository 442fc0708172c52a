#include "host/standin_engine.h"

#include "base/qmlog.h"
#include "storage/audio_preferences.h"

#include <algorithm>
#include <cmath>

namespace engine_host::standin {

void CallBridge::pushGuestPcm(std::uint8_t slot, const std::vector<std::uint8_t>& packets) {
    if (slot >= 8) return;
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_[slot] += packets.size();
    ended_[slot] = false;
}

void CallBridge::endGuestStream(std::uint8_t slot) {
    if (slot >= 8) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ended_[slot] = true;
}

std::uint64_t CallBridge::bytesPushed(std::uint8_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot < 8 ? bytes_[slot] : 0;
}

bool CallBridge::ended(std::uint8_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot < 8 && ended_[slot];
}

Engine::Engine() {
    const auto prefs = daw::AudioPreferences::load();
    for (std::size_t i = 0; i < 8; ++i) recordingPreferences_[i] = prefs.RecordingPreference[i];
    std::lock_guard<std::mutex> lock(modelMutex_);
    TrackRecord first;
    first.id = nextTrackId_++;
    first.name = "Track 1";
    first.armed = true;
    model_.tracks.push_back(first);
    publishLocked();
}

Engine::~Engine() { stop(); }

bool Engine::startWithDevices(const std::string& inputName, const std::string& outputName, std::uint32_t,
                              std::int32_t outputChannel, std::int32_t blockFrames, double sampleRate) {
    auto prefs = daw::AudioPreferences::load();
    const std::uint32_t inId = inputName == prefs.InputDeviceName ? prefs.InputDeviceId : 0;
    const std::uint32_t outId = outputName == prefs.OutputDeviceName ? prefs.OutputDeviceId : 0;
    std::uint32_t block = blockFrames <= 0 ? blockFrames_.load() : static_cast<std::uint32_t>(blockFrames);
    block = std::min<std::uint32_t>(block, 4096);
    const double rate = sampleRate > 0.0 ? sampleRate : sampleRate_.load();
    std::int32_t inputChannels = 1;
    for (const auto& d : audio_.probeDevices()) {
        if (d.name == inputName && d.inputChannels > 0) inputChannels = static_cast<std::int32_t>(d.inputChannels);
    }
    const bool ok = audio_.start(
        inId, outId, inputChannels, 2, rate, block,
        [](const float* const*, float* const* outputs, std::int32_t frames) {
            for (int c = 0; c < 2; ++c) std::fill(outputs[c], outputs[c] + frames, 0.0f);
        },
        0, static_cast<std::uint32_t>(std::max(outputChannel, 0)), inputName, outputName);
    if (!ok) return false;
    sampleRate_ = rate;
    blockFrames_ = block;
    started_ = true;
    prefs.InputDeviceName = inputName;
    prefs.OutputDeviceName = outputName;
    prefs.InputDeviceId = audio_.inputDeviceId();
    prefs.OutputDeviceId = audio_.outputDeviceId();
    prefs.InputChannel = 0;
    prefs.OutputChannel = outputChannel;
    prefs.save();
    return true;
}

void Engine::stop() {
    audio_.stop();
    started_ = false;
    callActive_ = false;
}

void Engine::publishLocked() { published_ = std::make_shared<const TracksSnapshot>(model_); }

std::shared_ptr<const TracksSnapshot> Engine::tracksSnapshot() const {
    std::lock_guard<std::mutex> lock(modelMutex_);
    return published_;
}

std::uint64_t Engine::trackCount() const {
    std::lock_guard<std::mutex> lock(modelMutex_);
    return model_.tracks.size();
}

std::uint32_t Engine::armedTrackIndex() const {
    std::lock_guard<std::mutex> lock(modelMutex_);
    for (std::size_t i = 0; i < model_.tracks.size(); ++i) {
        if (model_.tracks[i].armed) return static_cast<std::uint32_t>(i);
    }
    return 0;
}

namespace {
// Applies an edit to one existing track; an unknown index changes nothing.
template <typename Fn>
void editTrack(std::vector<TrackRecord>& tracks, std::uint32_t index, Fn&& fn) {
    if (index < tracks.size()) fn(tracks[index]);
}
}  // namespace

void Engine::addTrack(const std::string& name, std::int64_t position) {
    std::lock_guard<std::mutex> lock(modelMutex_);
    if (model_.tracks.size() >= 12) return;
    TrackRecord t;
    t.id = nextTrackId_++;
    t.name = name.empty() ? "Track " + std::to_string(t.id + 1) : name;
    const auto at = position < 0 || static_cast<std::uint64_t>(position) > model_.tracks.size()
                        ? model_.tracks.size()
                        : static_cast<std::size_t>(position);
    model_.tracks.insert(model_.tracks.begin() + static_cast<std::ptrdiff_t>(at), t);
    for (std::size_t i = 0; i < model_.tracks.size(); ++i) model_.tracks[i].order = static_cast<std::uint32_t>(i);
    publishLocked();
}

void Engine::deleteTrack(std::uint32_t track) {
    std::lock_guard<std::mutex> lock(modelMutex_);
    if (track >= model_.tracks.size() || model_.tracks.size() == 1) return;
    model_.tracks.erase(model_.tracks.begin() + track);
    if (selected_ >= model_.tracks.size()) selected_ = 0;
    publishLocked();
}

void Engine::selectTrack(std::uint32_t track) {
    std::lock_guard<std::mutex> lock(modelMutex_);
    if (track < model_.tracks.size()) selected_ = track;
}

void Engine::armTrack(std::uint32_t track) {
    std::lock_guard<std::mutex> lock(modelMutex_);
    if (track >= model_.tracks.size()) return;
    for (std::size_t i = 0; i < model_.tracks.size(); ++i) model_.tracks[i].armed = i == track;
    publishLocked();
}

#define QM_STANDIN_TRACK_EDIT(body)                     \
    std::lock_guard<std::mutex> lock(modelMutex_);      \
    editTrack(model_.tracks, track, [&](TrackRecord& t) { body; }); \
    publishLocked();

void Engine::setTrackMuted(std::uint32_t track, bool value) { QM_STANDIN_TRACK_EDIT(t.muted = value) }
void Engine::setTrackSoloed(std::uint32_t track, bool value) { QM_STANDIN_TRACK_EDIT(t.soloed = value) }
void Engine::setTrackMonitoring(std::uint32_t track, bool value) { QM_STANDIN_TRACK_EDIT(t.monitoring = value) }
void Engine::setTrackGain(std::uint32_t track, float value) { QM_STANDIN_TRACK_EDIT(t.gain = value) }
void Engine::setTrackPan(std::uint32_t track, float value) {
    QM_STANDIN_TRACK_EDIT(t.pan = std::clamp(value, -1.0f, 1.0f))
}
void Engine::setTrackName(std::uint32_t track, const std::string& name) { QM_STANDIN_TRACK_EDIT(t.name = name) }
void Engine::setTrackHeight(std::uint32_t track, std::uint32_t pixels) {
    QM_STANDIN_TRACK_EDIT(t.heightPx = std::clamp<std::uint32_t>(pixels, 136, 320))
}
void Engine::setTrackInputSource(std::uint32_t track, std::uint8_t kind, std::uint32_t channel) {
    QM_STANDIN_TRACK_EDIT(t.inputSourceKind = kind; t.inputChannel = channel)
}
void Engine::setTrackInputSourceLocked(std::uint32_t track, bool locked) {
    QM_STANDIN_TRACK_EDIT(t.inputSourceLocked = locked)
}
#undef QM_STANDIN_TRACK_EDIT

void Engine::reorderTrack(std::uint32_t from, std::uint32_t to) {
    std::lock_guard<std::mutex> lock(modelMutex_);
    if (from >= model_.tracks.size() || to >= model_.tracks.size() || from == to) return;
    TrackRecord moved = model_.tracks[from];
    model_.tracks.erase(model_.tracks.begin() + from);
    model_.tracks.insert(model_.tracks.begin() + to, moved);
    for (std::size_t i = 0; i < model_.tracks.size(); ++i) model_.tracks[i].order = static_cast<std::uint32_t>(i);
    publishLocked();
}

bool Engine::setRecordingPreferences(const std::array<double, 8>& values) {
    if (!daw::AudioPreferences::validRecordingPreferences(values)) return false;
    for (std::size_t i = 0; i < 8; ++i) recordingPreferences_[i] = values[i];
    return true;
}

std::array<double, 8> Engine::recordingPreferences() const {
    std::array<double, 8> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = recordingPreferences_[i].load();
    return out;
}

bool Engine::startRecording(std::string& reason) {
    reason = "recording is not available in this build";
    return false;
}

void Engine::setAudioTitle(const std::string& title) {
    std::lock_guard<std::mutex> lock(titleMutex_);
    audioTitle_ = title;
}

std::string Engine::audioTitle() const {
    std::lock_guard<std::mutex> lock(titleMutex_);
    return audioTitle_;
}

void Engine::setTimelinePlayhead(double seconds) { playhead_ = seconds < 0.0 ? 0.0 : seconds; }

void Engine::setCallAudioBridge(bool active, bool livestreamCall) {
    callLivestream_ = active && livestreamCall;
    callActive_ = active;
}

namespace {
std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void Engine::callRecordingGrant(std::uint32_t ms) {
    if (ms == 0) {
        grantDeadline_ = 0;
        return;
    }
    grantDeadline_ = steadyNowNs() + static_cast<std::int64_t>(std::min<std::uint32_t>(ms, 10000)) * 1000000;
}

bool Engine::consumeCallRecordingGrant() {
    std::int64_t deadline = grantDeadline_.load();
    while (deadline != 0) {
        // One grant lets one message through even when a new grant arrives at the same moment.
        if (grantDeadline_.compare_exchange_weak(deadline, 0)) return deadline > steadyNowNs();
    }
    return false;
}

}  // namespace engine_host::standin
