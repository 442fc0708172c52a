// The stream player through the control channel, into the media library's HLS input (a fake
// library that keeps what it was given). The stream: three 2 s AAC segments of 500, 1000 and
// 2000 Hz tones, served as a live playlist that the test can grow or end.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <mutex>

#include "../hls/tests/hls_fixture.h"
#include "fake_backend.h"
#include "plugin_test_support.h"
#include "quillmere_audio_plugin.h"

namespace qm::audio_plugin {
namespace {

using platform::ChannelBus;
using platform::ChannelEnd;
using platform::MethodResult;

class ToneSteps {
 public:
  ToneSteps() {
    dir_ = std::filesystem::temp_directory_path() / ("qm_hls_channel_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string d = dir_.string();
    const std::string commands =
        "sox -n -r 48000 -c 2 " + d + "/a.wav synth 2 sine 500 vol -6dB && sox -n -r 48000 -c 2 " + d +
        "/b.wav synth 2 sine 1000 vol -6dB && sox -n -r 48000 -c 2 " + d + "/c.wav synth 2 sine 2000 vol -6dB && sox " +
        d + "/a.wav " + d + "/b.wav " + d + "/c.wav " + d + "/tone.wav && ffmpeg -nostdin -loglevel error -y -i " + d +
        "/tone.wav -c:a aac -b:a 128k -f hls -hls_time 2 -hls_list_size 0 -hls_segment_filename " + d +
        "/seg%d.ts " + d + "/full.m3u8";
    ok = std::system(commands.c_str()) == 0;
    // The live playlist: the full one without its end tag, cut to the segments published so far.
    server.server.Get("/streams/s1/stream_live.m3u8", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      std::istringstream in(qm_hls::test::readFile(dir_ / "full.m3u8"));
      std::string line, out;
      int segments = 0;
      while (std::getline(in, line)) {
        if (line.rfind("#EXT-X-ENDLIST", 0) == 0 && !ended_) continue;
        if (line.rfind("#EXTINF", 0) == 0 && segments == published_) break;
        out += line + "\n";
        if (!line.empty() && line[0] != '#') ++segments;
      }
      res.set_content(out, "application/vnd.apple.mpegurl");
    });
    server.server.Get(R"(/streams/s1/(seg[0-9]\.ts))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(qm_hls::test::readFile(dir_ / std::string(req.matches[1])), "video/mp2t");
    });
    server.start();
  }
  ~ToneSteps() {
    server.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void publish(int segments) {
    std::lock_guard lock(mutex_);
    published_ = segments;
  }
  // The stream ended: its playlist lists every segment and carries the end tag.
  void end() {
    std::lock_guard lock(mutex_);
    published_ = 1000;
    ended_ = true;
  }
  std::string url() const { return server.base() + "/streams/s1/stream_live.m3u8"; }

  bool ok = false;
  qm_hls::test::LoopbackServer server;

 private:
  std::mutex mutex_;
  int published_ = 3;
  bool ended_ = false;
  std::filesystem::path dir_;
};

struct Channel {
  ChannelBus bus;
  std::unique_ptr<QuillmereAudioPlugin> plugin;
  using Take = uint64_t (*)(int16_t*, uint64_t);
  Take take = nullptr;

  testing::FakeBackendState devices;
  Channel() {
    PluginOptions options;
    options.engine.backend = std::make_unique<testing::FakeBackend>(devices);
    options.engine.mediaLibraryPath = QM_FAKE_MEDIA;
    options.linkSource = std::make_unique<testing::FixedLink>();
    options.desktop = std::make_unique<DesktopServices>();
    options.pollTimer = false;
    plugin = std::make_unique<QuillmereAudioPlugin>(bus, std::move(options));
  }
  MethodResult call(const QString& method, const QVariantMap& args = {}) {
    return bus.invoke(kControlChannel, ChannelEnd::host, method, args);
  }
  MethodResult start(const std::string& url) {
    MethodResult r = call("startHlsDecoder", {{"playlistUrl", QString::fromStdString(url)}, {"sessionTokenQuery", ""},
                                              {"pcmInputToken", qlonglong(3)}});
    // The plug-in loaded the media library for the start; the test reads the same instance.
    if (void* media = dlopen(QM_FAKE_MEDIA, RTLD_NOW | RTLD_NOLOAD)) {
      take = reinterpret_cast<Take>(dlsym(media, "qm_fake_media_take_hls"));
      dlclose(media);
    }
    return r;
  }
  // Collects `frames` left samples handed to the media library, dropping what came before.
  std::vector<int16_t> collect(size_t frames) {
    std::vector<int16_t> got(frames);
    size_t have = 0;
    QElapsedTimer timer;
    timer.start();
    while (have < frames && timer.elapsed() < 20000) {
      have += take(got.data() + have, frames - have);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    got.resize(have);
    return got;
  }
  void drain() {
    int16_t sink[4096];
    while (take(sink, 4096) != 0) {
    }
  }
};

// The tone's frequency from its zero crossings.
double frequency(const std::vector<int16_t>& s) {
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  return crossings / 2.0 / (static_cast<double>(s.size()) / 48000.0);
}

int peak(const std::vector<int16_t>& s) {
  int p = 0;
  for (int16_t v : s) p = std::max(p, std::abs(static_cast<int>(v)));
  return p;
}

TEST(HlsThroughChannel, PlaybackLandsOnTheSeekTarget) {
  ToneSteps stream;
  ASSERT_TRUE(stream.ok);
  stream.end();
  Channel channel;
  ASSERT_TRUE(channel.start(stream.url()).isSuccess());
  ASSERT_EQ(channel.collect(4800).size(), 4800u);
  // 1 s behind the end of the 6 s window: the last (2000 Hz) segment.
  ASSERT_TRUE(channel.call("seekHlsBehindLive", {{"seconds", 1}}).value.toBool());
  channel.drain();
  channel.collect(9600);  // what was queued before the seek took effect
  EXPECT_NEAR(frequency(channel.collect(9600)), 2000.0, 25.0);
  // 5.5 s behind the end: half a second into the first (500 Hz) segment.
  ASSERT_TRUE(channel.call("seekHlsBehindLive", {{"seconds", 5.5}}).value.toBool());
  channel.drain();
  channel.collect(9600);
  EXPECT_NEAR(frequency(channel.collect(9600)), 500.0, 25.0);
  EXPECT_FALSE(channel.call("getHlsSeekableWindow").value.toMap().value("failed").toBool());
  channel.call("stopHlsDecoder");
}

TEST(HlsThroughChannel, VolumeCarriesOverToTheNextPlayback) {
  ToneSteps stream;
  ASSERT_TRUE(stream.ok);
  Channel channel;
  ASSERT_TRUE(channel.start(stream.url()).isSuccess());
  const int full = peak(channel.collect(9600));
  EXPECT_GT(full, 12000);  // -6 dB
  ASSERT_TRUE(channel.call("setHlsDecoderVolume", {{"volume", 0.25}}).value.toBool());
  channel.call("stopHlsDecoder");
  channel.drain();
  ASSERT_TRUE(channel.start(stream.url()).isSuccess());
  const int quiet = peak(channel.collect(9600));
  EXPECT_NEAR(quiet, full * 0.25, full * 0.05);
  channel.call("stopHlsDecoder");
}

TEST(HlsThroughChannel, LivePlaylistRefreshGrowsTheWindow) {
  ToneSteps stream;
  ASSERT_TRUE(stream.ok);
  stream.publish(2);
  Channel channel;
  ASSERT_TRUE(channel.start(stream.url()).isSuccess());
  auto window = [&] { return channel.call("getHlsSeekableWindow").value.toMap().value("durationSeconds").toDouble(); };
  EXPECT_NEAR(window(), 4.0, 0.1);
  stream.publish(3);
  QElapsedTimer timer;
  timer.start();
  while (window() < 5.9 && timer.elapsed() < 20000) {
    channel.drain();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_NEAR(window(), 6.0, 0.1) << "the refreshed playlist's third segment";
  EXPECT_FALSE(channel.call("getHlsSeekableWindow").value.toMap().value("failed").toBool());
  channel.call("stopHlsDecoder");
}

}  // namespace
}  // namespace qm::audio_plugin

QM_PLUGIN_TEST_MAIN()
