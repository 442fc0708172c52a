#pragma once
// The working half of the audio plug-in: the device stream, its switches, the call audio core it
// publishes, program audio from the media library, the stream player and the watchers. Every
// operation runs on the UI thread; the stream callback runs on the backend's thread and only
// reads the switches, which are atomics, and never allocates or locks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_backend.h"
#include "core_link.h"
#include "media_binding.h"
#include "qm_hls/hls_decoder.h"
#include "watchers.h"

namespace qm::audio_plugin {

inline constexpr uint32_t kMaxCallbackFrames = 8192;

struct EngineOptions {
  std::unique_ptr<AudioBackend> backend;  // RtAudio when empty
  MsClock clock;                          // steady clock when empty
  std::string mediaLibraryPath;           // beside the plug-in when empty
};

class PluginAudioEngine {
 public:
  explicit PluginAudioEngine(EngineOptions options = {});
  ~PluginAudioEngine();
  PluginAudioEngine(const PluginAudioEngine&) = delete;
  PluginAudioEngine& operator=(const PluginAudioEngine&) = delete;

  // Switches.
  bool startCapture(std::string& error);
  bool stopCapture(std::string& error);
  bool startPlayback(std::string& error);
  bool stopPlayback(std::string& error);
  bool playTestTone(std::string& error);
  bool setMonitor(bool on, std::string& error);
  void setMuted(bool on);
  void setInputGain(float gain);
  void setOutputGain(double gain) { outputGain_.store(gain); }
  double outputGain() const { return outputGain_.load(); }
  bool setQuality(const std::string& name);
  bool shutdownAll(std::string& error);
  bool reconfigure(std::string& error);
  bool closeStream(std::string& error);
  int32_t recoverDevices(std::string& error);

  std::string statusText() const;
  std::string lifecycleName() const;
  bool inputLevels(float& peak, float& rms) const;
  bool inError() const { return errorType_.load() >= kBackendError; }

  // Devices and routing.
  struct DeviceEntry {
    std::string id, name, direction;
    int64_t inputChannels = 0;
    bool isDefault = false;
    std::vector<int64_t> sampleRates;
    int64_t preferredSampleRate = 0;
  };
  std::vector<DeviceEntry> enumerateDevices(bool input);
  bool parseDeviceId(const std::string& text, uint32_t& id) const;
  // False when the device is gone or has no channel in the direction.
  bool deviceSupports(uint32_t id, bool input);
  bool applyDeviceChoice(bool input, bool explicitChoice, uint32_t id, std::string& error);
  uint32_t bluetoothGuard(uint32_t candidate);
  bool isBluetoothCaptureName(const std::string& name);
  std::string routeDescription() const;
  struct ChannelStatus {
    bool stereoActive = false, guarded = false, multiInput = false;
    std::string inputName;
    int64_t inputChannels = 0;
  };
  ChannelStatus inputChannelStatus();
  void loudspeakerRoute(bool& loudspeaker, int32_t& formFactor);
  bool setBluetoothHeadsetMic(bool allowed, std::string& error);
  void setInputChannelProcessing(double mask, bool stereo);
  // A device's Bluetooth and form-factor facts, as the sound server describes them.
  using DeviceFacts = std::function<bool(const std::string& name, bool& bluetooth)>;
  void setBluetoothLookup(DeviceFacts lookup) { bluetoothLookup_ = std::move(lookup); }

  // Program audio from the media library.
  bool attachProgramOutput(int64_t token, const std::string& format);
  bool detachProgramOutput(int64_t token, std::string& error);
  bool bindMediaLibrary() { return media_.bind(); }
  MediaLibraryBinding& media() { return media_; }

  // The audio callback (public for tests that drive a scripted backend).
  static int audioCallback(void* output, void* input, unsigned int frames, double streamTime, unsigned int status,
                           void* user);

  // Parts held for the plug-in.
  qm_hls::HlsDecoder& hlsPlayer() { return hls_; }
  AudioDeviceWatcher& deviceWatcher() { return deviceWatcher_; }
  ExternalCallWatcher& externalCallWatcher() { return externalCallWatcher_; }
  AudioBackend& backend() { return *backend_; }
  CallCore* core() const { return core_; }
  MsClock clock() const { return clock_; }

  // Read-outs for the status snapshot.
  bool captureActive() const { return capture_.load(); }
  bool playbackActive() const { return playback_.load(); }
  bool testToneActive() const { return testTone_.load(); }
  bool muted() const { return muted_; }
  bool streamRunning() const { return streamRunning_.load(); }
  uint32_t streamRate() const { return rate_.load(); }
  uint32_t bufferFrames() const { return bufferFrames_; }
  int64_t dropouts() const { return dropouts_.load(); }
  bool captureLive() const { return capture_.load() && !muted_; }
  std::atomic<bool>& externalCallEnd() { return externalCallEnd_; }
  void setLastError(std::string text) { lastError_ = std::move(text); }
  void clearLastError() { lastError_.clear(); }
  bool programAttached() const { return attached_.load(); }
  int32_t outputChannels() const { return outputChannels_.load(); }

 private:
  bool outputNeeded() const;
  bool prepareCore(bool capture, uint32_t rate, std::string& message);
  void disableCorePaths();
  void releaseCore();
  void failSwitches();
  void mixProgramOutput(float* work, uint32_t frames);
  static void onBackendError(int32_t type, const std::string& text, void* user);

  // Device stream state.
  std::atomic<int32_t> errorType_{kBackendNoError};
  std::vector<int64_t> recoveryAttempts_;
  int64_t nextRecoveryTime_ = 0;
  std::atomic<bool> recoveryRequested_{false};
  std::atomic<bool> streamRunning_{false};
  std::unique_ptr<AudioBackend> backend_;
  MsClock clock_;
  CallCore* core_ = nullptr;
  bool codecReady_ = false;
  bool resetSendPath_ = false;
  MediaLibraryBinding media_;
  qm_hls::HlsDecoder hls_;
  AudioDeviceWatcher deviceWatcher_;
  ExternalCallWatcher externalCallWatcher_;
  std::atomic<bool> externalCallEnd_{false};

  // Program-output attachment.
  std::atomic<int64_t> outputToken_{0};
  std::atomic<int32_t> users_{0};
  std::atomic<uint8_t> format_{0};
  std::atomic<bool> attached_{false};
  bool outputOpen_ = false;
  std::atomic<bool> outputAt48k_{false};
  int16_t programScratch_[kMaxCallbackFrames] = {};

  // Render scratch.
  float mono_[kMaxCallbackFrames] = {};
  float side_[kMaxCallbackFrames] = {};
  float stereo_[kMaxCallbackFrames * 2] = {};

  std::atomic<int32_t> outputChannels_{2};
  std::atomic<int32_t> inputChannels_{1};
  bool inputChosen_ = false;
  bool bluetoothMicAllowed_ = false;
  bool outputChosen_ = false;
  bool inputFollowsDefault_ = true;
  bool outputFollowsDefault_ = true;
  std::atomic<bool> capture_{false};
  std::atomic<bool> playback_{false};
  std::atomic<bool> testTone_{false};
  uint32_t inputDevice_ = 0;
  uint32_t outputDevice_ = 0;
  bool muted_ = true;
  std::atomic<bool> monitor_{false};
  std::atomic<double> outputGain_{1.0};
  uint64_t testTonePosition_ = 0;
  std::atomic<int64_t> dropouts_{0};
  std::atomic<uint32_t> rate_{0};
  uint32_t bufferFrames_ = 0;
  std::string quality_ = "opus";
  std::string lastError_;
  DeviceFacts bluetoothLookup_;
};

}  // namespace qm::audio_plugin
