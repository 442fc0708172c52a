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
}

Engine::~Engine() { stop(); }

bool Engine::startWithDevices(const std::string& inputName, const std::string& outputName, std::uint32_t,
                              std::int32_t outputChannel, std::int32_t blockFrames, double sampleRate) {
    auto prefs = daw::AudioPreferences::load();
    const std::uint32_t inId = inputName == prefs.InputDeviceName ? prefs.InputDeviceId : 0;
    const std::uint32_t outId = outputName == prefs.OutputDeviceName ? prefs.OutputDeviceId : 0;
    const std::uint32_t block = blockFrames <= 0 ? 0 : std::min<std::uint32_t>(static_cast<std::uint32_t>(blockFrames), 4096);
    const std::uint32_t channel = static_cast<std::uint32_t>(std::max(outputChannel, 0));
    if (!start(inId, outId, channel, inputName, outputName, block, sampleRate > 0.0 ? sampleRate : 0.0)) return false;
    prefs.InputDeviceName = inputName;
    prefs.OutputDeviceName = outputName;
    prefs.InputDeviceId = audio().inputDeviceId();
    prefs.OutputDeviceId = audio().outputDeviceId();
    prefs.InputChannel = 0;
    prefs.OutputChannel = outputChannel;
    prefs.save();
    return true;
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
