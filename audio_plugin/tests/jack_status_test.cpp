// The plug-in on a real device stream: a JACK server with its dummy driver, started by the test
// under its own server name and stopped by its process id.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <rtaudio/RtAudio.h>

#include <csignal>

#include "plugin_test_support.h"
#include "quillmere_audio_plugin.h"

namespace qm::audio_plugin {
namespace {

using platform::ChannelBus;
using platform::ChannelEnd;
using platform::MethodResult;

bool jackHasDevices() {
  try {
    RtAudio audio(RtAudio::UNIX_JACK);
    audio.showWarnings(false);
    return audio.getDeviceCount() > 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Turns the event loop until the condition holds or 20 s passed.
template <class F>
bool waitFor(F&& condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(JackStatus, CaptureOnADummyServerReportsRunningSnapshots) {
  const QByteArray server = "qm_audio_plugin_" + QByteArray::number(QCoreApplication::applicationPid());
  qputenv("JACK_DEFAULT_SERVER", server);
  qputenv("JACK_NO_AUDIO_RESERVATION", "1");
  QProcess jackd;
  jackd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  jackd.start("jackd", {"-n", QString::fromLatin1(server), "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"});
  ASSERT_TRUE(jackd.waitForStarted(10000));
  const qint64 pid = jackd.processId();
  ASSERT_TRUE(waitFor(jackHasDevices)) << "the JACK server did not come up";

  ChannelBus bus;
  std::vector<QVariantMap> events;
  bus.setHandler(kStatusChannel, ChannelEnd::app, [&](const QString&, const QVariant& v) {
    events.push_back(v.toMap());
    return MethodResult::ok();
  });
  {
    PluginOptions options;
    options.linkSource = std::make_unique<testing::FixedLink>();
    options.desktop = std::make_unique<DesktopServices>();
    QuillmereAudioPlugin plugin(bus, std::move(options));
    ASSERT_TRUE(bus.invoke(kStatusChannel, ChannelEnd::host, "listen").isSuccess());
    ASSERT_EQ(events.size(), 1u);

    const MethodResult started = bus.invoke(kControlChannel, ChannelEnd::host, "startCapture");
    ASSERT_TRUE(started.isSuccess()) << started.errorMessage.toStdString();
    const size_t afterStart = events.size();
    ASSERT_TRUE(waitFor([&] { return events.size() >= afterStart + 3; })) << "timer snapshots while capturing";
    const QVariantMap last = events.back();
    EXPECT_EQ(last.value("state").toString(), "running");
    EXPECT_EQ(last.value("lifecycle").toString(), "capturing");
    EXPECT_EQ(last.value("backend").toString(), "jack");
    EXPECT_EQ(last.value("sampleRate").toLongLong(), 48000);
    EXPECT_EQ(last.value("callbackFrames").toLongLong(), 256);

    ASSERT_TRUE(bus.invoke(kControlChannel, ChannelEnd::host, "stopCapture").isSuccess());
    EXPECT_EQ(events.back().value("state").toString(), "stopped");
    const size_t afterStop = events.size();
    plugin.statusTick();
    EXPECT_EQ(events.size(), afterStop) << "no timer snapshot once everything stopped";
    EXPECT_TRUE(plugin.statusTimerRunning()) << "the timer keeps running while the app listens";
  }
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  jackd.waitForFinished(10000);
}

}  // namespace
}  // namespace qm::audio_plugin

QM_PLUGIN_TEST_MAIN()
