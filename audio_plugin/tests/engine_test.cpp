#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fake_backend.h"
#include "plugin_audio_engine.h"

namespace qm::audio_plugin {
namespace {

using testing::FakeBackend;
using testing::FakeBackendState;

struct EngineFixture {
  FakeBackendState state = testing::standardDevices();
  int64_t now = 100000;
  PluginAudioEngine engine{EngineOptions{std::make_unique<FakeBackend>(state), [this] { return now; }, QM_FAKE_MEDIA}};

  // One callback of n frames on the current output channel count; returns the callback's result.
  int render(std::vector<float>& out, unsigned n) {
    out.assign(static_cast<size_t>(n) * engine.outputChannels(), 0.0f);
    return PluginAudioEngine::audioCallback(out.data(), nullptr, n, 0.0, 0, &engine);
  }
};

TEST(PluginAudioEngine, TestToneLastsOneSecondAndGainScalesAndLimitsIt) {
  for (double gain : {1.0, 0.5, 2.0}) {
    EngineFixture f;
    std::string error;
    f.engine.setOutputGain(gain);
    ASSERT_TRUE(f.engine.playTestTone(error)) << error;
    EXPECT_EQ(f.state.lastOutput.channels, 1u);  // the speaker has one output channel
    std::vector<float> out;
    size_t total = 0;
    int result = 0;
    double peak = 0.0;
    std::vector<float> first;
    while (result == 0 && total < 60000) {
      result = f.render(out, 480);
      if (total == 0) first = out;
      for (float s : out) peak = std::max(peak, std::fabs(static_cast<double>(s)));
      total += 480;
    }
    EXPECT_EQ(total, 48000u) << "the tone ends in the buffer that reaches 48,000 samples";
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(f.engine.testToneActive());
    const double expected = std::min(1.0, 0.1 * std::sin(10 * 2 * M_PI * 440.0 / 48000.0) * gain);
    EXPECT_NEAR(first[10], expected, 1e-6) << gain;
    EXPECT_NEAR(peak, 0.1 * gain, 1e-3);
  }
}

TEST(PluginAudioEngine, ProgramOutputAttachMixDetach) {
  EngineFixture f;
  std::string error;
  f.state.defaultOut = 3;  // stereo output
  ASSERT_TRUE(f.engine.startCapture(error)) << error;
  EXPECT_FALSE(f.engine.attachProgramOutput(7, "s16Mono48k")) << "no output while only capture runs";
  ASSERT_TRUE(f.engine.startPlayback(error)) << error;
  EXPECT_EQ(f.state.lastOutput.channels, 2u);
  EXPECT_FALSE(f.engine.attachProgramOutput(5, "s16Mono48k")) << "a token the library refuses";
  ASSERT_TRUE(f.engine.attachProgramOutput(7, "s16Mono48k"));
  EXPECT_FALSE(f.engine.attachProgramOutput(7, "f32Mono48k")) << "one attachment at a time";

  std::vector<float> out;
  f.render(out, 480);
  EXPECT_FLOAT_EQ(out[0], 1000.0f / 32768.0f);
  EXPECT_FLOAT_EQ(out[1], 1000.0f / 32768.0f);

  EXPECT_TRUE(f.engine.detachProgramOutput(8, error)) << "another token's detach changes nothing";
  EXPECT_TRUE(f.engine.programAttached());

  f.state.rate = 44100;
  EXPECT_FALSE(f.engine.startPlayback(error));
  EXPECT_EQ(error, "Attached program audio requires a 48 kHz output stream.");
  EXPECT_FALSE(f.engine.captureActive());
  EXPECT_FALSE(f.state.open);
  f.state.rate = 48000;

  EXPECT_TRUE(f.engine.detachProgramOutput(7, error));
  EXPECT_FALSE(f.engine.programAttached());
  ASSERT_TRUE(f.engine.startPlayback(error));
  ASSERT_TRUE(f.engine.attachProgramOutput(9, "f32Mono48k"));
  EXPECT_FALSE(f.engine.detachProgramOutput(9, error));
  EXPECT_EQ(error, "The native media output token could not be detached.");
  EXPECT_FALSE(f.engine.programAttached());
}

TEST(PluginAudioEngine, SixteenBitConversionRoundTrip) {
  EngineFixture f;
  std::string error;
  ASSERT_TRUE(f.engine.startPlayback(error));
  ASSERT_TRUE(f.engine.attachProgramOutput(7, "s16Mono48k"));
  f.engine.setOutputGain(0.0);  // the gain applies after the mix: silence proves the order
  std::vector<float> out;
  f.render(out, 480);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
}

TEST(PluginAudioEngine, RecoveryBacksOffThenGivesUp) {
  EngineFixture f;
  std::string error;
  ASSERT_TRUE(f.engine.startPlayback(error));
  auto lose = [&] { f.state.onError(kBackendDeviceLost, "gone", f.state.errorUser); };
  struct Step {
    int64_t advance;
    int32_t expected;
  };
  // First at once; the next no sooner than 0, 250 and 500 ms after the one before.
  const Step steps[] = {{0, 1}, {0, 1}, {249, 0}, {1, 1}, {499, 0}, {1, 1}};
  for (const auto& s : steps) {
    f.now += s.advance;
    lose();
    EXPECT_EQ(f.engine.recoverDevices(error), s.expected) << f.now;
  }
  f.now += 1000;
  lose();
  EXPECT_EQ(f.engine.recoverDevices(error), -1);
  EXPECT_EQ(error, "The audio device keeps disconnecting; the session was stopped.");
  EXPECT_EQ(f.engine.statusText(), error);
  EXPECT_FALSE(f.engine.playbackActive());
  EXPECT_FALSE(f.state.open);
  EXPECT_EQ(f.engine.recoverDevices(error), 0) << "nothing runs any more";
}

TEST(PluginAudioEngine, DeviceIdsAndChoices) {
  EngineFixture f;
  uint32_t id = 0;
  struct Case {
    const char* text;
    bool ok;
    uint32_t id;
  };
  const Case cases[] = {{"rtaudio:4:3", true, 3},   {"rtaudio:4:", false, 0},        {"rtaudio:4:12a", false, 0},
                        {"rtaudio:8:3", false, 0},  {"rtaudio:4:-1", false, 0},      {"rtaudio:4:99999999999", false, 0},
                        {"RTAUDIO:4:3", false, 0}};
  for (const auto& c : cases) {
    id = 0;
    EXPECT_EQ(f.engine.parseDeviceId(c.text, id), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(id, c.id);
    }
  }
  EXPECT_FALSE(f.engine.deviceSupports(1, true)) << "the speaker has no input";
  EXPECT_TRUE(f.engine.deviceSupports(3, true));
  const auto outputs = f.engine.enumerateDevices(false);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].id, "rtaudio:4:1");
  EXPECT_TRUE(outputs[0].isDefault);
  EXPECT_EQ(outputs[1].inputChannels, 2);

  std::string error;
  ASSERT_TRUE(f.engine.applyDeviceChoice(true, true, 3, error));
  EXPECT_EQ(f.engine.routeDescription(), "jack input=3 output=default");
  ASSERT_TRUE(f.engine.startCapture(error)) << error;
  EXPECT_EQ(f.state.lastInput.deviceId, 3u);
  EXPECT_EQ(f.state.lastInput.channels, 2u);
  ASSERT_TRUE(f.engine.applyDeviceChoice(true, false, 0, error));
  EXPECT_EQ(f.state.lastInput.deviceId, 2u) << "the default again";
  EXPECT_EQ(f.engine.routeDescription(), "jack input=default output=default");
}

TEST(PluginAudioEngine, NoDeviceFailsWithItsText) {
  EngineFixture f;
  f.state.defaultIn = 0;
  std::string error;
  EXPECT_FALSE(f.engine.startCapture(error));
  EXPECT_EQ(error, "No default audio device is available for the requested direction.");
  EXPECT_FALSE(f.engine.captureActive());
  EXPECT_EQ(f.engine.statusText(), error);
}

TEST(Watchers, OutsideCallIsReportedOnceAfterTwoSeconds) {
  struct Source final : ExternalCallWatcher::Source {
    std::shared_ptr<ExternalCallWatcher::Client>* out;
    bool registerClient(std::shared_ptr<ExternalCallWatcher::Client> c) override {
      *out = c;
      return true;
    }
    void unregisterClient() override { out->reset(); }
  };
  int64_t now = 0;
  ExternalCallWatcher watcher([&] { return now; });
  std::shared_ptr<ExternalCallWatcher::Client> client;
  auto source = std::make_unique<Source>();
  source->out = &client;
  watcher.setSource(std::move(source));
  EXPECT_FALSE(watcher.poll(true));
  ASSERT_TRUE(client);
  client->duck(2);
  now += 1500;
  EXPECT_FALSE(watcher.poll(true));
  client->unduck();
  EXPECT_FALSE(watcher.poll(true));
  client->duck(1);
  now += 2000;
  EXPECT_TRUE(watcher.poll(true));
  EXPECT_FALSE(watcher.poll(true)) << "once per activity";
  EXPECT_FALSE(watcher.poll(false));
  EXPECT_FALSE(client) << "idle while no audio runs";
}

TEST(Watchers, LinkMonitorReportsChangesAndForcedRepeats) {
  struct Source final : NetworkLinkMonitor::Source {
    bool start(std::function<void()>) override { return true; }
    void stop() override {}
    LinkState classify() override { return {"wired", true, false}; }
  };
  NetworkLinkMonitor monitor(std::make_unique<Source>());
  EXPECT_FALSE(monitor.poll());
  monitor.start();
  const auto first = monitor.poll();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->linkClass, "wired");
  EXPECT_TRUE(first->expensive);
  EXPECT_FALSE(monitor.poll());
  monitor.markChanged(false);
  EXPECT_FALSE(monitor.poll()) << "unchanged";
  monitor.markChanged(true);
  EXPECT_TRUE(monitor.poll());
}

TEST(Watchers, DeviceWatcherFlagsAndCount) {
  AudioDeviceWatcher watcher;
  watcher.defaultChanged(true, false);
  EXPECT_EQ(watcher.changeCount(), 0) << "a new default input alone does not count";
  watcher.defaultChanged(false, true);
  watcher.deviceListChanged();
  EXPECT_EQ(watcher.changeCount(), 2);
  const auto c = watcher.takeChanges();
  EXPECT_TRUE(c.defaultInput && c.defaultOutput && c.devices);
  const auto again = watcher.takeChanges();
  EXPECT_FALSE(again.defaultInput || again.defaultOutput || again.devices);
}

}  // namespace
}  // namespace qm::audio_plugin
