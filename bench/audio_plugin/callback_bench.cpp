// One 480-frame device callback of the audio plug-in (stereo capture into the call core, stereo
// render, 16-bit program mix, output gain, fan-out) against a plain memcpy of the same buffers,
// measured in the same run. Prints "ratio <name> <value>".
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fake_backend.h"
#include "plugin_audio_engine.h"

using namespace qm::audio_plugin;
using Clock = std::chrono::steady_clock;

int main() {
  testing::FakeBackendState state = testing::standardDevices();
  state.defaultIn = 3;
  state.defaultOut = 3;
  PluginAudioEngine engine(EngineOptions{std::make_unique<testing::FakeBackend>(state), {}, QM_FAKE_MEDIA});
  std::string error;
  if (!engine.startCapture(error) || !engine.startPlayback(error) || !engine.attachProgramOutput(7, "s16Mono48k")) {
    std::fprintf(stderr, "set-up failed: %s\n", error.c_str());
    return 1;
  }
  engine.setMuted(false);
  engine.setOutputGain(0.8);
  constexpr unsigned kFrames = 480;
  std::vector<float> input(kFrames * 2), output(kFrames * 2);
  for (unsigned i = 0; i < kFrames * 2; ++i) input[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);

  constexpr int kRounds = 5, kCalls = 2000;
  double bestCallback = 1e30, bestCopy = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) PluginAudioEngine::audioCallback(output.data(), input.data(), kFrames, 0.0, 0, &engine);
    bestCallback = std::min(bestCallback, std::chrono::duration<double>(Clock::now() - t0).count());
    t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      std::memcpy(output.data(), input.data(), input.size() * sizeof(float));
      asm volatile("" : : "r"(output.data()) : "memory");
    }
    bestCopy = std::min(bestCopy, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::printf("ratio audio_plugin_callback_vs_memcpy %.1f\n", bestCallback / std::max(bestCopy, 1e-9));
  std::printf("audio_plugin_callback_us %.2f\n", bestCallback / kCalls * 1e6);
  std::string ignored;
  engine.shutdownAll(ignored);
  return 0;
}
