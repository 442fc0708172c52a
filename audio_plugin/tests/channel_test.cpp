#include <gtest/gtest.h>

#include "fake_backend.h"
#include "plugin_test_support.h"
#include "quillmere_audio_plugin.h"

namespace qm::audio_plugin {
namespace {

using platform::ChannelBus;
using platform::ChannelEnd;
using platform::MethodResult;

struct PluginFixture {
  testing::FakeBackendState state = testing::standardDevices();
  ChannelBus bus;
  std::unique_ptr<QuillmereAudioPlugin> plugin;
  std::vector<QVariantMap> events;

  explicit PluginFixture(bool devices = true) {
    if (!devices) state = {};
    PluginOptions options;
    options.engine = EngineOptions{std::make_unique<testing::FakeBackend>(state), {}, QM_FAKE_MEDIA};
    options.linkSource = std::make_unique<testing::FixedLink>(LinkState{"wired", true, false});
    options.desktop = std::make_unique<DesktopServices>();
    options.pollTimer = false;
    plugin = std::make_unique<QuillmereAudioPlugin>(bus, std::move(options));
    bus.setHandler(kStatusChannel, ChannelEnd::app, [this](const QString& m, const QVariant& v) {
      if (m == QLatin1String("event")) events.push_back(v.toMap());
      return MethodResult::ok();
    });
  }
  MethodResult call(const QString& method, const QVariant& args = {}) {
    return bus.invoke(kControlChannel, ChannelEnd::host, method, args);
  }
};

TEST(AudioControlChannel, ArgumentTable) {
  PluginFixture f(false);
  struct Case {
    const char* method;
    QVariant args;
    MethodResult::Kind kind;
    const char* code;
    const char* message;
  };
  using K = MethodResult::Kind;
  const QString gainText = "Gain must be a finite value from 0 to 2.";
  QVariantList shortProfile(69, 0.0);
  const Case cases[] = {
      {"setMuted", QVariantList{true}, K::error, "invalid_argument", "The muted flag is required."},
      {"setInputChannelProcessing", QVariant(), K::success, "", ""},
      {"setInputGain", QVariantMap{{"gain", 2}}, K::success, "", ""},
      {"setInputGain", QVariantMap{{"gain", 2.0}}, K::success, "", ""},
      {"setInputGain", QVariantMap{{"gain", 2.0001}}, K::error, "invalid_argument", "Gain must be a finite value from 0 to 2."},
      {"setOutputGain", QVariantMap{{"gain", -0.1}}, K::error, "invalid_argument", "Gain must be a finite value from 0 to 2."},
      {"setInputGain", QVariantMap{{"gain", "1"}}, K::error, "invalid_argument", "Gain must be a finite value from 0 to 2."},
      {"startStream", QVariant(), K::notImplemented, "", ""},
      {"beginCalibrationTake", QVariantMap{{"index", 6}}, K::error, "capture_inactive",
       "Calibration take requires active, unmuted capture and a valid index."},
      {"beginCalibrationTake", QVariantMap{{"index", 0}}, K::error, "capture_inactive",
       "Calibration take requires active, unmuted capture and a valid index."},
      {"setVoiceDspProfile", QVariantMap{{"values", shortProfile}}, K::error, "invalid_argument",
       "A complete finite 70-value DSP profile, 257-bin noise print, and loud baseline are required."},
      {"setQuality", QVariantMap{{"quality", "aac"}}, K::error, "invalid_argument", "Quality must be opus."},
      {"setQuality", QVariantMap{{"quality", "opus"}}, K::success, "", ""},
      {"enumerateDevices", QVariantMap{{"direction", "sideways"}}, K::error, "invalid_argument",
       "Direction must be input or output."},
      {"attachProgramOutputSource", QVariantMap{{"outputToken", 1.0}, {"format", "s16Mono48k"}}, K::error,
       "invalid_argument", "A 64-bit outputToken and supported format are required."},
      {"detachProgramOutputSource", QVariantMap{{"outputToken", qlonglong(5)}}, K::success, "", ""},
      {"startHlsDecoder", QVariantMap{{"playlistUrl", "http://127.0.0.1/s.m3u8"}, {"sessionTokenQuery", "t=1"},
                                      {"pcmInputToken", 0}},
       K::error, "invalid_argument", "The Windows HLS decoder arguments are invalid."},
      {"seekHlsBehindLive", QVariantMap{{"seconds", -1}}, K::error, "invalid_argument",
       "A finite, non-negative seconds offset is required."},
      {"setHlsDecoderPaused", QVariantMap{{"paused", true}}, K::error, "hls_not_started",
       "The Windows HLS decoder is not started."},
      {"returnHlsToLive", QVariant(), K::success, "", ""},
      {"startRingtone", QVariant(), K::error, "ringtone_missing", "Ringtone asset was not found."},
      {"setLinkMonitor", QVariantMap{{"enabled", 1}}, K::error, "invalid_argument", "The enabled flag is required."},
      {"dispose", QVariant(), K::success, "", ""},
      {"dispose", QVariant(), K::success, "", ""},
  };
  for (const auto& c : cases) {
    const MethodResult r = f.call(c.method, c.args);
    EXPECT_EQ(r.kind, c.kind) << c.method;
    if (c.kind == K::error) {
      EXPECT_EQ(r.errorCode, QString(c.code)) << c.method;
      EXPECT_EQ(r.errorMessage, QString(c.message)) << c.method;
    }
  }
  EXPECT_EQ(f.call("getHlsSeekableWindow").value.toMap().value("failed").toBool(), false);
  EXPECT_EQ(f.call("getOutputGain").value.typeId(), QMetaType::Double);
  EXPECT_EQ(f.call("calibrationTakeFrames").value.typeId(), QMetaType::LongLong);
}

TEST(AudioStatusChannel, FirstSnapshotThenFailureAndEvents) {
  PluginFixture f(false);
  ASSERT_TRUE(f.bus.invoke(kStatusChannel, ChannelEnd::host, "listen").isSuccess());
  ASSERT_EQ(f.events.size(), 1u);
  const QVariantMap first = f.events[0];
  EXPECT_EQ(first.value("state").toString(), "stopped");
  EXPECT_EQ(first.value("lifecycle").toString(), "stopped");
  EXPECT_EQ(first.value("message").toString(), "");
  EXPECT_EQ(first.value("inputLevel").toDouble(), 0.0);
  EXPECT_FALSE(first.contains("sampleRate"));
  EXPECT_EQ(first.value("dropouts").typeId(), QMetaType::LongLong);
  EXPECT_TRUE(first.value("codec").toString().startsWith("libopus"));

  const MethodResult r = f.call("startCapture");
  EXPECT_EQ(r.errorCode, "audio_start_failed");
  EXPECT_EQ(r.errorMessage, "No default audio device is available for the requested direction.");
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[1].value("state").toString(), "failed");
  EXPECT_EQ(f.events[1].value("message").toString(), r.errorMessage);

  EXPECT_TRUE(f.call("setLinkMonitor", QVariantMap{{"enabled", true}}).isSuccess());
  f.plugin->poll();
  ASSERT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.events[2].value("event").toString(), "link");
  EXPECT_EQ(f.events[2].value("linkClass").toString(), "wired");
  EXPECT_TRUE(f.events[2].value("expensive").toBool());
  f.plugin->poll();
  EXPECT_EQ(f.events.size(), 3u) << "a second poll reports nothing";

  f.bus.invoke(kStatusChannel, ChannelEnd::host, "cancel");
  f.plugin->status().pushStatus();
  EXPECT_EQ(f.events.size(), 3u) << "nothing is sent without a listener";
}

TEST(AudioControlChannel, SelectDevice) {
  PluginFixture f;
  struct Case {
    QVariantMap args;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {{{"direction", "input"}, {"id", "rtaudio:4:"}}, "invalid_argument", "Device id is invalid for the active RtAudio backend."},
      {{{"direction", "input"}, {"id", "rtaudio:4:12a"}}, "invalid_argument", "Device id is invalid for the active RtAudio backend."},
      {{{"direction", "input"}, {"id", "rtaudio:8:1"}}, "invalid_argument", "Device id is invalid for the active RtAudio backend."},
      {{{"direction", "input"}, {"id", 3}}, "invalid_argument", "Device id is invalid for the active RtAudio backend."},
      {{{"direction", "input"}, {"id", "rtaudio:4:1"}}, "invalid_argument", "The selected device does not support this direction."},
      {{{"direction", "sideways"}}, "invalid_argument", "Direction must be input or output."},
      {{{"direction", "input"}, {"id", "rtaudio:4:3"}}, "", ""},
      {{{"direction", "input"}, {"id", "default"}}, "", ""},
      {{{"direction", "input"}}, "", ""},
  };
  for (const auto& c : cases) {
    const MethodResult r = f.call("selectDevice", c.args);
    EXPECT_EQ(r.errorCode, QString(c.code)) << c.args.value("id").toString().toStdString();
    EXPECT_EQ(r.errorMessage, QString(c.message));
  }
  EXPECT_EQ(f.plugin->engine().routeDescription(), "jack input=default output=default");
}

}  // namespace
}  // namespace qm::audio_plugin
