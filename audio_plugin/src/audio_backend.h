#pragma once
// The device layer under the plug-in's engine: device descriptions and one duplex stream. The
// production form runs RtAudio; tests drive the engine through a scripted one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::audio_plugin {

// Error kinds as the engine keeps them: 0 none, 1 warning, 5 device lost, anything 2 or more is
// an error.
enum BackendErrorType : int32_t { kBackendNoError = 0, kBackendWarning = 1, kBackendError = 2, kBackendDeviceLost = 5 };

struct DeviceDescription {
  uint32_t id = 0;  // index + 1; 0 is no device
  std::string name;
  uint32_t inputChannels = 0;
  uint32_t outputChannels = 0;
  std::vector<uint32_t> sampleRates;
  uint32_t preferredSampleRate = 0;
};

struct StreamDirection {
  uint32_t deviceId = 0;
  uint32_t channels = 0;
};

// RtAudio's callback form: 0 go on, 1 stop after the queued buffers.
using StreamCallback = int (*)(void* output, void* input, unsigned int frames, double streamTime,
                               unsigned int status, void* user);
using BackendErrorCallback = void (*)(int32_t type, const std::string& text, void* user);

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual int apiNumber() const = 0;
  virtual std::string apiName() const = 0;
  virtual std::vector<uint32_t> deviceIds() = 0;
  // Empty when the device is gone or cannot be described.
  virtual std::optional<DeviceDescription> describe(uint32_t id) = 0;
  virtual uint32_t defaultInput() = 0;
  virtual uint32_t defaultOutput() = 0;
  // Opens a 32-bit float interleaved stream; `frames` is updated to what the device gave.
  virtual bool open(const StreamDirection* output, const StreamDirection* input, uint32_t rate, uint32_t& frames,
                    StreamCallback callback, void* user, std::string& error) = 0;
  virtual bool start(std::string& error) = 0;
  virtual bool stop(std::string& error) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual bool isRunning() const = 0;
  virtual uint32_t streamRate() const = 0;
  // Errors and device loss reported by the backend, from any thread.
  virtual void setErrorCallback(BackendErrorCallback callback, void* user) = 0;
};

// RtAudio on the first compiled API that has devices (the first compiled API when none has).
std::unique_ptr<AudioBackend> makeRtAudioBackend();

}  // namespace qm::audio_plugin
