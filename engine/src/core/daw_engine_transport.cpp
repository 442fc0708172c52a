// Starting audio by device names and the transport values the session reports.

#include "core/daw_engine.h"

#include "storage/audio_preferences.h"
#include "storage/sample_library.h"

#include <algorithm>

namespace daw {

bool DawEngine::startWithDevices(const std::string& inputName, const std::string& outputName, std::uint32_t,
                                 std::int32_t outputChannel, std::int32_t blockFrames, double sampleRate) {
    auto prefs = AudioPreferences::load();
    const std::uint32_t inId = inputName == prefs.InputDeviceName ? prefs.InputDeviceId : 0;
    const std::uint32_t outId = outputName == prefs.OutputDeviceName ? prefs.OutputDeviceId : 0;
    const std::uint32_t block =
        blockFrames <= 0 ? 0 : std::min<std::uint32_t>(static_cast<std::uint32_t>(blockFrames), 4096);
    const std::uint32_t channel = static_cast<std::uint32_t>(std::max(outputChannel, 0));
    if (!start(inId, outId, channel, inputName, outputName, block, sampleRate > 0.0 ? sampleRate : 0.0)) return false;
    prefs.InputDeviceName = inputName;
    prefs.OutputDeviceName = outputName;
    prefs.InputDeviceId = audioIO_.inputDeviceId();
    prefs.OutputDeviceId = audioIO_.outputDeviceId();
    prefs.InputChannel = 0;
    prefs.OutputChannel = outputChannel;
    prefs.save();
    return true;
}

bool DawEngine::setRecordingPreferences(const std::array<double, 8>& values) {
    if (!AudioPreferences::validRecordingPreferences(values)) return false;
    for (std::size_t i = 0; i < values.size(); ++i) recordingPreferences_[i].store(values[i]);
    return true;
}

std::array<double, 8> DawEngine::recordingPreferences() const {
    std::array<double, 8> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = recordingPreferences_[i].load();
    return out;
}

void DawEngine::setAudioTitle(const std::string& title) {
    std::lock_guard<std::mutex> lock(titleMutex_);
    audioTitle_ = title;
}

std::string DawEngine::audioTitle() const {
    std::lock_guard<std::mutex> lock(titleMutex_);
    return audioTitle_;
}

bool DawEngine::selectAmbience(const std::string& path, std::string& error) {
    const SampleEntry* bed = nullptr;
    if (!path.empty()) {
        std::string reason;
        const std::uint32_t id =
            importAudioFile(sampleLibrary_, std::filesystem::u8path(path), static_cast<std::uint32_t>(sampleRate_), reason);
        bed = id != 0 ? sampleLibrary_.find(id) : nullptr;
        if (bed == nullptr || bed->frames() == 0) {
            error = reason.empty() ? "Empty ambience audio" : reason;
            return false;
        }
    }
    if (!ambienceBed_.queue(bed)) {
        error = "Ambience transition queue is full";
        return false;
    }
    return true;
}

}  // namespace daw
