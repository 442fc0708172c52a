#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "plugin_audio_engine.h"

namespace qm::audio_plugin {

using namespace qm::callcore;

std::vector<PluginAudioEngine::DeviceEntry> PluginAudioEngine::enumerateDevices(bool input) {
  std::vector<DeviceEntry> entries;
  const uint32_t defaultId = input ? backend_->defaultInput() : backend_->defaultOutput();
  const std::string prefix = "rtaudio:" + std::to_string(backend_->apiNumber()) + ":";
  for (uint32_t id : backend_->deviceIds()) {
    const auto d = backend_->describe(id);
    if (!d || d->id != id || (input ? d->inputChannels : d->outputChannels) == 0) continue;
    DeviceEntry e;
    e.id = prefix + std::to_string(id);
    e.name = d->name;
    e.inputChannels = d->inputChannels;
    e.direction = input ? "input" : "output";
    e.isDefault = id == defaultId;
    e.sampleRates.assign(d->sampleRates.begin(), d->sampleRates.end());
    e.preferredSampleRate = d->preferredSampleRate;
    entries.push_back(std::move(e));
  }
  return entries;
}

bool PluginAudioEngine::parseDeviceId(const std::string& text, uint32_t& id) const {
  const std::string prefix = "rtaudio:" + std::to_string(backend_->apiNumber()) + ":";
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() == prefix.size()) return false;
  const std::string rest = text.substr(prefix.size());
  if (rest.front() < '0' || rest.front() > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(rest.c_str(), &end, 10);
  if (errno != 0 || end != rest.c_str() + rest.size() || value > UINT32_MAX) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

bool PluginAudioEngine::deviceSupports(uint32_t id, bool input) {
  const auto d = backend_->describe(id);
  return d && d->id == id && (input ? d->inputChannels : d->outputChannels) > 0;
}

bool PluginAudioEngine::applyDeviceChoice(bool input, bool explicitChoice, uint32_t id, std::string& error) {
  if (input) {
    inputChosen_ = explicitChoice;
    inputFollowsDefault_ = !explicitChoice;
    inputDevice_ = explicitChoice ? id : backend_->defaultInput();
  } else {
    outputChosen_ = explicitChoice;
    outputFollowsDefault_ = !explicitChoice;
    outputDevice_ = explicitChoice ? id : backend_->defaultOutput();
  }
  if (capture_.load() || playback_.load() || testTone_.load()) return reconfigure(error);
  return true;
}

bool PluginAudioEngine::isBluetoothCaptureName(const std::string& name) {
  if (name.empty() || !bluetoothLookup_) return false;
  bool bluetooth = false;
  return bluetoothLookup_(name, bluetooth) && bluetooth;
}

uint32_t PluginAudioEngine::bluetoothGuard(uint32_t candidate) {
  const auto d = backend_->describe(candidate);
  if (!d || !isBluetoothCaptureName(d->name)) return candidate;
  for (uint32_t id : backend_->deviceIds()) {
    const auto other = backend_->describe(id);
    if (other && other->id == id && other->inputChannels > 0 && !isBluetoothCaptureName(other->name)) return id;
  }
  return candidate;
}

std::string PluginAudioEngine::routeDescription() const {
  return backend_->apiName() + " input=" + (inputFollowsDefault_ ? std::string("default") : std::to_string(inputDevice_)) +
         " output=" + (outputFollowsDefault_ ? std::string("default") : std::to_string(outputDevice_));
}

PluginAudioEngine::ChannelStatus PluginAudioEngine::inputChannelStatus() {
  ChannelStatus s;
  if (core_) {
    s.stereoActive = core_->stereoActive.load() != 0;
    s.guarded = core_->guarded.load() != 0;
  }
  s.multiInput = inputChannels_.load() >= 2;
  if (inputDevice_ != 0) {
    if (const auto d = backend_->describe(inputDevice_); d && d->id == inputDevice_) {
      s.inputName = d->name;
      s.inputChannels = d->inputChannels;
    }
  }
  return s;
}

void PluginAudioEngine::loudspeakerRoute(bool& loudspeaker, int32_t& formFactor) {
  loudspeaker = false;
  formFactor = -1;
}

bool PluginAudioEngine::setBluetoothHeadsetMic(bool allowed, std::string& error) {
  if (allowed == bluetoothMicAllowed_) return true;
  bluetoothMicAllowed_ = allowed;
  if (capture_.load()) return reconfigure(error);
  return true;
}

void PluginAudioEngine::setInputChannelProcessing(double mask, bool stereo) {
  if (!core_) return;
  const auto bits = static_cast<int64_t>(std::trunc(mask));
  core_->channelMask.store(static_cast<uint32_t>(bits) & 3u);
  core_->stereoCapture.store(stereo ? 1 : 0);
}

}  // namespace qm::audio_plugin
