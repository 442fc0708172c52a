#pragma once
// A scripted device layer: a fixed device list, streams that open at a chosen rate and never
// run a thread; tests call the engine's callback themselves.
#include "audio_backend.h"

namespace qm::audio_plugin::testing {

struct FakeBackendState {
  std::vector<DeviceDescription> devices;
  uint32_t defaultIn = 0, defaultOut = 0;
  uint32_t rate = 48000;
  bool open = false, running = false;
  int opens = 0;
  StreamDirection lastOutput, lastInput;
  bool hadOutput = false, hadInput = false;
  BackendErrorCallback onError = nullptr;
  void* errorUser = nullptr;
};

class FakeBackend final : public AudioBackend {
 public:
  explicit FakeBackend(FakeBackendState& s) : s_(s) {}
  int apiNumber() const override { return 4; }
  std::string apiName() const override { return "jack"; }
  std::vector<uint32_t> deviceIds() override {
    std::vector<uint32_t> ids;
    for (const auto& d : s_.devices) ids.push_back(d.id);
    return ids;
  }
  std::optional<DeviceDescription> describe(uint32_t id) override {
    for (const auto& d : s_.devices) {
      if (d.id == id) return d;
    }
    return std::nullopt;
  }
  uint32_t defaultInput() override { return s_.defaultIn; }
  uint32_t defaultOutput() override { return s_.defaultOut; }
  bool open(const StreamDirection* output, const StreamDirection* input, uint32_t, uint32_t&, StreamCallback, void*,
            std::string&) override {
    s_.open = true;
    ++s_.opens;
    s_.hadOutput = output != nullptr;
    s_.hadInput = input != nullptr;
    if (output) s_.lastOutput = *output;
    if (input) s_.lastInput = *input;
    return true;
  }
  bool start(std::string&) override {
    s_.running = true;
    return true;
  }
  bool stop(std::string&) override {
    s_.running = false;
    return true;
  }
  void close() override {
    s_.open = false;
    s_.running = false;
  }
  bool isOpen() const override { return s_.open; }
  bool isRunning() const override { return s_.running; }
  uint32_t streamRate() const override { return s_.open ? s_.rate : 0; }
  void setErrorCallback(BackendErrorCallback callback, void* user) override {
    s_.onError = callback;
    s_.errorUser = user;
  }

 private:
  FakeBackendState& s_;
};

// A mono speaker (output only), a stereo microphone (input only) and a duplex card.
inline FakeBackendState standardDevices() {
  FakeBackendState s;
  s.devices = {{1, "Speaker", 0, 1, {48000}, 48000}, {2, "Microphone", 2, 0, {44100, 48000}, 48000},
               {3, "Card", 2, 2, {48000}, 48000}};
  s.defaultIn = 2;
  s.defaultOut = 1;
  return s;
}

}  // namespace qm::audio_plugin::testing
